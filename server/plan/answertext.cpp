#include "server/plan/answertext.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "server/base/calendar.h"
#include "wire/codec.h"

namespace server {

namespace {

// Whether any of eight bytes needs escaping in a JSON string: below 0x20, '"' or '\\' (the
// classic tests for a zero byte and for a byte below n; exact for "any", which is all that is
// asked).
bool anySpecial(std::uint64_t v) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    return (((v - ones * 0x20) & ~v & highs) | zero(v ^ (ones * '"')) | zero(v ^ (ones * '\\'))) !=
           0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view utf8) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the characters that go out as they are
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Every answer escapes several kilobytes of messages that need no escape: eight bytes
        // are passed over at a time while none of them does.
        std::uint64_t eight = 0;
        while (i + 8 <= utf8.size() &&
               (std::memcpy(&eight, utf8.data() + i, 8), !anySpecial(eight))) {
            i += 8;
        }
        if (i >= utf8.size()) {
            break;
        }
        const auto u = static_cast<unsigned char>(utf8[i]);
        if (u >= 0x20 && u != '"' && u != '\\') {
            continue;
        }
        out.append(utf8.data() + run, i - run);
        run = i + 1;
        switch (u) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 15];
        }
    }
    out.append(utf8.data() + run, utf8.size() - run);
    out += '"';
}

void appendJsonMidnight(std::string& out, int serial) {
    char b[kMaxJsonMidnight];
    out.append(b, putJsonMidnight(b, serial));
}

void appendJsonNumber(std::string& out, double v) {
    char b[kMaxJsonNumber];
    out.append(b, putJsonNumber(b, v));
}

char* putJsonNumber(char* at, double v) {
    // n, the whole number of ten-thousandths nearest |v|, is a candidate only: |v| is that many
    // ten-thousandths when n / 10^4, correctly rounded, gives |v| back. Then |v| is the double
    // nearest the decimal n / 10^4, whose at most 15 significant digits (n < 10^15) are its
    // shortest digits: two decimals of 15 digits or fewer never meet in one double, so no shorter
    // one reads back as |v|. Those digits lie in plain notation's range (10^-4 to below 10^11).
    const double x = std::fabs(v) * 1e4;
    if (x < 1e15) {
        const auto whole = static_cast<std::int64_t>(x);  // x < 2^63: the plain conversions
        const auto n =
            static_cast<std::uint64_t>(whole) + (x - static_cast<double>(whole) >= 0.5 ? 1 : 0);
        if (static_cast<double>(n) / 1e4 == std::fabs(v)) {
            if (std::signbit(v)) {
                *at++ = '-';
            }
            if (n == 0) {  // a zero: "0.0" and "-0.0", as the general way writes them
                std::copy_n("0.0", 3, at);
                return at + 3;
            }
            at = answertext::putDecimal(at, n / 10000);
            *at++ = '.';
            std::uint64_t fraction = n % 10000;
            if (fraction == 0) {
                *at++ = '0';
                return at;
            }
            answertext::putPair(at, fraction / 100);
            answertext::putPair(at + 2, fraction % 100);
            char* end = at + 4;
            while (end[-1] == '0') {
                --end;
            }
            return end;
        }
    }
    return putJsonNumberGeneral(at, v);
}

char* putJsonNumberGeneral(char* at, double v) {
    const auto put = [&at](std::string_view text) {
        std::copy_n(text.data(), text.size(), at);
        at += text.size();
    };
    if (!std::isfinite(v)) {
        put("null");
        return at;
    }
    if (v == 0) {
        put(std::signbit(v) ? "-0.0" : "0.0");
        return at;
    }
    // The shortest digits in scientific form, "d.ddde-XX", then laid out anew.
    char sci[32];
    const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<std::size_t>(r.ptr - sci));
    std::size_t i = 0;
    if (text[0] == '-') {
        *at++ = '-';
        i = 1;
    }
    const std::size_t e = text.find('e');
    char digits[20];
    int k = 0;
    for (std::size_t j = i; j < e; ++j) {
        if (text[j] != '.') {
            digits[k++] = text[j];
        }
    }
    int exp10 = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exp10);
    const int n = exp10 + 1;  // where the decimal point goes among the digits
    const std::string_view d(digits, static_cast<std::size_t>(k));
    const auto zeros = [&at](int count) { at = std::fill_n(at, count, '0'); };
    constexpr int kMinExp = -4, kMaxExp = 15;  // the library's bounds for plain notation
    if (k <= n && n <= kMaxExp) {
        put(d);
        zeros(n - k);
        put(".0");
    } else if (0 < n && n <= kMaxExp) {
        put(d.substr(0, static_cast<std::size_t>(n)));
        *at++ = '.';
        put(d.substr(static_cast<std::size_t>(n)));
    } else if (kMinExp < n && n <= 0) {
        put("0.");
        zeros(-n);
        put(d);
    } else {
        *at++ = d[0];
        if (k > 1) {
            *at++ = '.';
            put(d.substr(1));
        }
        const int x = n - 1;
        put(x < 0 ? "e-" : "e+");
        const int a = x < 0 ? -x : x;
        if (a < 10) {
            *at++ = '0';
        }
        at = std::to_chars(at, at + 3, a).ptr;
    }
    return at;
}

char* putFixedGeneral(char* at, double v, int decimals) {
    return std::to_chars(at, at + kMaxFixed, v, std::chars_format::fixed, decimals).ptr;
}

char* putFixed(char* at, double v, int decimals) {
    switch (decimals) {
        case 0:
            return putFixedOf<0>(at, v);
        case 1:
            return putFixedOf<1>(at, v);
        default:
            return putFixedOf<2>(at, v);
    }
}

char* putIsoDate(char* at, int serial) {
    const CivilDate c = civilFromSerial(serial);
    if (c.year < 0 || c.year > 9999) {
        const std::string general = isoDate(serial);
        return std::copy_n(general.data(), std::min(general.size(), kMaxIsoDate), at);
    }
    putIsoDigits(at, c);
    return at + 10;
}

namespace {

constexpr double kPowers[] = {1, 10, 100, 1e3, 1e4};

}  // namespace

double roundedTo(double v, int decimals) {
    const double scale = kPowers[decimals];
    return std::round(v * scale) / scale + 0.0;  // + 0.0: a tiny negative is 0, not -0
}

char* putJsonFixedGeneral(char* at, double v, int decimals) {
    const double scale = kPowers[decimals];
    const double scaled = std::round(v * scale);
    // Plain notation, as the library writes it, holds whole parts below 10^15 and (with at most
    // four places) every fraction; NaN and infinities go the general way.
    if (!(std::fabs(scaled / scale) < 1e15)) {
        std::string general;
        appendJsonNumber(general, scaled / scale);
        std::copy_n(general.data(), general.size(), at);
        return at + general.size();
    }
    // Below 10^15 and its places the rounded number is a whole number of the integer type.
    const double whole = std::fabs(scaled);
    const auto n = static_cast<std::uint64_t>(whole);
    if (scaled < 0) {
        *at++ = '-';
    }
    const auto pow = static_cast<std::uint64_t>(scale);
    at = answertext::putDecimal(at, n / pow);
    *at++ = '.';
    auto fraction = n % pow;
    if (fraction == 0) {
        *at++ = '0';
        return at;
    }
    int places = decimals;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --places;
    }
    for (int i = places - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return at + places;
}

char* putJsonFixed(char* at, double v, int decimals) {
    switch (decimals) {
        case 0:
            return putJsonFixedOf<0>(at, v);
        case 1:
            return putJsonFixedOf<1>(at, v);
        case 2:
            return putJsonFixedOf<2>(at, v);
        case 3:
            return putJsonFixedOf<3>(at, v);
        default:
            return putJsonFixedOf<4>(at, v);
    }
}

void appendJsonFixed(std::string& out, double v, int decimals) {
    char buf[kMaxJsonNumber];
    out.append(buf, putJsonFixed(buf, v, decimals));
}

char* putJsonMidnight(char* at, int serial) {
    const CivilDate c = civilFromSerial(serial);
    if (c.year < 0 || c.year > 9999) {
        std::string general;
        appendJsonString(general, wire::formatDateTime(static_cast<double>(serial)));
        std::copy_n(general.data(), general.size(), at);
        return at + general.size();
    }
    std::copy_n("\"0000-00-00 00:00:00.000\"", 25, at);
    putIsoDigits(at + 1, c);
    return at + 25;
}

}  // namespace server
