#include "server/plan/answertext.h"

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
    const CivilDate c = civilFromSerial(serial);
    if (c.year < 0 || c.year > 9999) {
        appendJsonString(out, wire::formatDateTime(static_cast<double>(serial)));
        return;
    }
    char b[26] = "\"0000-00-00 00:00:00.000\"";
    putIsoDigits(b + 1, c);
    out.append(b, 25);
}

void appendJsonNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    // The shortest digits in scientific form, "d.ddde-XX", then laid out anew.
    char sci[32];
    const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<std::size_t>(r.ptr - sci));
    std::size_t i = 0;
    if (text[0] == '-') {
        out += '-';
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
    constexpr int kMinExp = -4, kMaxExp = 15;  // the library's bounds for plain notation
    if (k <= n && n <= kMaxExp) {
        out += d;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= kMaxExp) {
        out += d.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += d.substr(static_cast<std::size_t>(n));
    } else if (kMinExp < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += d;
    } else {
        out += d[0];
        if (k > 1) {
            out += '.';
            out += d.substr(1);
        }
        const int x = n - 1;
        out += x < 0 ? "e-" : "e+";
        const int a = x < 0 ? -x : x;
        if (a < 10) {
            out += '0';
        }
        out += std::to_string(a);
    }
}

namespace {

constexpr double kPowers[] = {1, 10, 100, 1e3, 1e4};

}  // namespace

double roundedTo(double v, int decimals) {
    const double scale = kPowers[decimals];
    return std::round(v * scale) / scale + 0.0;  // + 0.0: a tiny negative is 0, not -0
}

void appendJsonFixed(std::string& out, double v, int decimals) {
    const double scale = kPowers[decimals];
    const double scaled = std::round(v * scale);
    // Plain notation, as the library writes it, holds whole parts below 10^15 and (with at most
    // four places) every fraction; NaN and infinities go the general way.
    if (!(std::fabs(scaled / scale) < 1e15)) {
        appendJsonNumber(out, scaled / scale);
        return;
    }
    const bool negative = scaled < 0;
    auto n = static_cast<std::uint64_t>(negative ? -scaled : scaled);
    // Written backwards into a buffer and appended once: the fraction's digits without their
    // trailing zeros (one digit at least: "126.9", "21.084", "3.0", as the shortest digits of the
    // rounded number come out), the point, the whole part.
    char buf[32];
    char* p = buf + sizeof buf;
    int places = decimals;
    while (places > 1 && n % 10 == 0) {
        n /= 10;
        --places;
    }
    if (places == 0) {
        *--p = '0';
    }
    for (int i = 0; i < places; ++i) {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    *--p = '.';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    if (negative) {
        *--p = '-';
    }
    out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

}  // namespace server
