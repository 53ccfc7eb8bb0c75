#include "server/calendar.h"

#include <cstdio>

namespace server {

std::string isoDate(int serial) {
    const CivilDate c = civilFromSerial(serial);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

}  // namespace server
