#include "server/base/calendar.h"

#include <cstdio>

namespace server {

std::string isoDate(int serial) {
    const CivilDate c = civilFromSerial(serial);
    if (c.year < 0 || c.year > 9999) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
        return buf;
    }
    std::string out(10, '-');
    putIsoDigits(out.data(), c);
    return out;
}

}  // namespace server
