#include "formats/formats.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "formats/errors.h"

namespace formats {

FormatSettings& formatSettings() {
    static FormatSettings settings;
    return settings;
}

// --- Integers ------------------------------------------------------------------------------

std::int32_t strToInt(std::string_view text) {
    auto fail = [&]() -> std::int32_t {
        throw ConvertError(ErrorCode::InvalidInteger, {std::string(text)},
                           "'" + std::string(text) + "' is not a valid integer value");
    };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return fail();
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return fail();
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > std::int64_t{1} << 31)
            return fail();
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max())
        return fail();
    return static_cast<std::int32_t>(value);
}

// --- Dates ---------------------------------------------------------------------------------

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Day number of 1899-12-30 counted from 0001-01-01 as day 1.
constexpr std::int64_t kDateDelta = 693'594;

std::int64_t daysBeforeYear(int year) {
    const std::int64_t y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400;
}

// Whole milliseconds of a date-time: days toward zero, the time of day always positive, as the
// platform splits values before 1899-12-30.
void splitDateTime(DateTime value, std::int64_t& days, std::int64_t& msOfDay) {
    if (!std::isfinite(value) || std::fabs(value) > 1e9) {
        days = -kDateDelta;  // decodes as the invalid date 0-0-0
        msOfDay = 0;
        return;
    }
    const auto ms =
        static_cast<std::int64_t>(std::nearbyint(value * static_cast<double>(kMsPerDay)));
    days = ms / kMsPerDay;
    msOfDay = (ms < 0 ? -ms : ms) % kMsPerDay;
}

}  // namespace

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

DateTime encodeDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month)) {
        throw ConvertError(ErrorCode::DateEncode, {}, "Invalid argument to date encode");
    }
    std::int64_t days = daysBeforeYear(year);
    for (int m = 1; m < month; ++m)
        days += daysInMonth(year, m);
    days += day;
    return static_cast<DateTime>(days - kDateDelta);
}

DateTime encodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999) {
        throw ConvertError(ErrorCode::TimeEncode, {}, "Invalid argument to time encode");
    }
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

DateTime composeDateTime(DateTime date, DateTime time) {
    // Before 1899-12-30 the whole part counts backwards but the fraction still runs forward.
    return date < 0 ? date - time : date + time;
}

void decodeDate(DateTime value, int& year, int& month, int& day) {
    std::int64_t days = 0;
    std::int64_t ms = 0;
    splitDateTime(value, days, ms);
    std::int64_t t = days + kDateDelta;
    if (t <= 0 || t > daysBeforeYear(10000)) {
        year = month = day = 0;
        return;
    }
    --t;
    int y = 1;
    constexpr std::int64_t d400 = 146'097;
    constexpr std::int64_t d100 = 36'524;
    constexpr std::int64_t d4 = 1'461;
    constexpr std::int64_t d1 = 365;
    y += static_cast<int>(t / d400) * 400;
    t %= d400;
    std::int64_t i = t / d100;
    std::int64_t d = t % d100;
    if (i == 4) {
        --i;
        d += d100;
    }
    y += static_cast<int>(i) * 100;
    y += static_cast<int>(d / d4) * 4;
    d %= d4;
    i = d / d1;
    d %= d1;
    if (i == 4) {
        --i;
        d += d1;
    }
    y += static_cast<int>(i);
    int m = 1;
    while (d >= daysInMonth(y, m)) {
        d -= daysInMonth(y, m);
        ++m;
    }
    year = y;
    month = m;
    day = static_cast<int>(d) + 1;
}

void decodeTime(DateTime value, int& hour, int& minute, int& second, int& millisecond) {
    std::int64_t days = 0;
    std::int64_t ms = 0;
    splitDateTime(value, days, ms);
    millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    second = static_cast<int>(ms % 60);
    ms /= 60;
    minute = static_cast<int>(ms % 60);
    hour = static_cast<int>(ms / 60);
}

// --- Text to numbers and dates -------------------------------------------------------------

double strToFloat(std::string_view text, const FormatSettings& fs) {
    auto fail = [&]() -> double {
        throw ConvertError(ErrorCode::InvalidFloat, {std::string(text)},
                           "'" + std::string(text) + "' is not a valid floating point value");
    };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::string plain;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        plain += text[i++];
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            plain += c;
            ++digits;
        } else if (!point && (c == fs.decimalSeparator || c == '.')) {
            plain += '.';
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0)
        return fail();
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            plain += text[i++];
        std::size_t expDigits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++expDigits)
            plain += text[i];
        if (expDigits == 0)
            return fail();
    }
    if (i != text.size())
        return fail();
    const char* begin = plain.c_str();
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto res = std::from_chars(begin, plain.c_str() + plain.size(), value);
    if (res.ec != std::errc() || !std::isfinite(value))
        return fail();
    return value;
}

namespace {

// Splits text into runs of digits; returns false when a run is too long to be a date part.
bool digitRuns(std::string_view text, std::vector<int>& runs, std::vector<std::size_t>& ends) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        int v = 0;
        std::size_t len = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++len) {
            if (len >= 4)
                return false;
            v = v * 10 + (text[i] - '0');
        }
        runs.push_back(v);
        ends.push_back(i);
    }
    return true;
}

}  // namespace

DateTime strToDateTime(std::string_view text, const FormatSettings& fs) {
    auto fail = [&]() -> DateTime {
        throw ConvertError(ErrorCode::InvalidDateTime, {std::string(text)},
                           "'" + std::string(text) + "' is not a valid date and time");
    };
    std::vector<int> runs;
    std::vector<std::size_t> ends;
    if (!digitRuns(text, runs, ends) ||
        (runs.size() != 3 && runs.size() != 5 && runs.size() != 6)) {
        return fail();
    }
    for (char c : text) {
        const bool allowed = (c >= '0' && c <= '9') || c == ' ' || c == ':' || c == '/' ||
                             c == '-' || c == '.' || c == fs.decimalSeparator;
        if (!allowed)
            return fail();
    }
    // The order of day, month and year follows the first letters of the short date format.
    std::string order;
    for (char c : fs.shortDateFormat) {
        if ((c == 'd' || c == 'M' || c == 'y') && order.find(c) == std::string::npos)
            order += c;
    }
    if (order.size() != 3)
        order = "dMy";
    int day = 0;
    int month = 0;
    int year = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        (order[k] == 'd' ? day : order[k] == 'M' ? month : year) = runs[k];
    }
    const std::size_t yearPos = order.find('y');
    const std::size_t yearEnd = ends[yearPos];
    const std::size_t yearLen =
        yearEnd - (yearPos == 0 ? text.find_first_of("0123456789")
                                : text.find_first_of("0123456789", ends[yearPos - 1]));
    if (yearLen <= 2)
        year += year >= 50 ? 1900 : 2000;
    DateTime date = encodeDate(year, month, day);
    if (runs.size() == 3)
        return date;
    const int second = runs.size() == 6 ? runs[5] : 0;
    if (runs[3] > 23 || runs[4] > 59 || second > 59)
        return fail();
    return composeDateTime(date, encodeTime(runs[3], runs[4], second, 0));
}

// --- Division ------------------------------------------------------------------------------

double checkedDivide(double a, double b) {
    if (std::isnan(a) || std::isnan(b) || (a == 0 && b == 0) || (std::isinf(a) && std::isinf(b))) {
        throw MathError(ErrorCode::InvalidOp, {}, "Invalid floating point operation");
    }
    if (b == 0)
        throw MathError(ErrorCode::ZeroDivide, {}, "Floating point division by zero");
    const double result = a / b;
    if (std::isinf(result) && std::isfinite(a))
        throw MathError(ErrorCode::Overflow, {}, "Floating point overflow");
    return result;
}

// --- Number formats ------------------------------------------------------------------------

namespace {

struct NumberPattern {
    std::string prefix;
    std::string suffix;
    int minIntDigits = 0;
    int minDecimals = 0;
    int maxDecimals = 0;
    bool thousands = false;
    bool hasPoint = false;
};

NumberPattern parsePattern(std::string_view format) {
    NumberPattern p;
    std::size_t first = format.find_first_of("0#.,");
    std::size_t last = format.find_last_of("0#.,");
    if (first == std::string_view::npos) {
        p.prefix = std::string(format);
        return p;
    }
    p.prefix = std::string(format.substr(0, first));
    p.suffix = std::string(format.substr(last + 1));
    bool afterPoint = false;
    for (std::size_t i = first; i <= last; ++i) {
        const char c = format[i];
        if (c == '.') {
            if (!afterPoint)
                p.hasPoint = true;
            afterPoint = true;
        } else if (c == ',') {
            if (!afterPoint)
                p.thousands = true;
        } else if (c == '0') {
            if (afterPoint) {
                ++p.maxDecimals;
                p.minDecimals = p.maxDecimals;
            } else {
                ++p.minIntDigits;
            }
        } else if (c == '#') {
            if (afterPoint)
                ++p.maxDecimals;
        }
    }
    return p;
}

// The value's decimal digits at 15 significant digits (as the platform reads a double), rounded
// half away from zero to `decimals` places. Returns the digits of the integer part and of the
// fraction; negative is set when the rounded value is not zero and below zero.
void roundedDigits(double value, int decimals, std::string& intPart, std::string& fracPart,
                   bool& negative) {
    negative = false;
    intPart.clear();
    fracPart.assign(static_cast<std::size_t>(decimals), '0');
    if (value == 0)
        return;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    // buf: d.dddddddddddddde[+-]xx
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 14);
    const int exponent = std::atoi(buf + 17);
    // Position of the decimal point within digits: after (exponent + 1) digits.
    int point = exponent + 1;
    if (point < 0) {
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    if (static_cast<int>(digits.size()) < point + decimals + 1) {
        digits.append(static_cast<std::size_t>(point + decimals + 1) - digits.size(), '0');
    }
    const int keep = point + decimals;
    const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
    digits.resize(static_cast<std::size_t>(keep));
    if (up) {
        int i = keep - 1;
        while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
            digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i < 0) {
            digits.insert(0, 1, '1');
            ++point;
        } else {
            ++digits[static_cast<std::size_t>(i)];
        }
    }
    intPart = digits.substr(0, static_cast<std::size_t>(point));
    fracPart = digits.substr(static_cast<std::size_t>(point));
    const auto nonZero = intPart.find_first_not_of('0');
    intPart = nonZero == std::string::npos ? std::string() : intPart.substr(nonZero);
    negative =
        value < 0 && (!intPart.empty() || fracPart.find_first_not_of('0') != std::string::npos);
}

std::string shortestText(double value, char decimalSeparator) {
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, res.ptr);
    for (char& c : text) {
        if (c == '.')
            c = decimalSeparator;
    }
    return text;
}

}  // namespace

std::string formatFloat(std::string_view format, double value, const FormatSettings& fs) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (format.empty())
        return shortestText(value, fs.decimalSeparator);
    const NumberPattern p = parsePattern(format);
    std::string intPart;
    std::string fracPart;
    bool negative = false;
    roundedDigits(value, p.maxDecimals, intPart, fracPart, negative);
    if (static_cast<int>(intPart.size()) < p.minIntDigits) {
        intPart.insert(0, static_cast<std::size_t>(p.minIntDigits) - intPart.size(), '0');
    }
    while (static_cast<int>(fracPart.size()) > p.minDecimals && !fracPart.empty() &&
           fracPart.back() == '0') {
        fracPart.pop_back();
    }
    std::string out;
    if (negative)
        out += '-';
    out += p.prefix;
    if (p.thousands) {
        for (std::size_t i = 0; i < intPart.size(); ++i) {
            if (i > 0 && (intPart.size() - i) % 3 == 0)
                out += fs.thousandSeparator;
            out += intPart[i];
        }
    } else {
        out += intPart;
    }
    if (!fracPart.empty()) {
        out += fs.decimalSeparator;
        out += fracPart;
    }
    out += p.suffix;
    return out;
}

std::string formatFloat(std::string_view format, double value) {
    return formatFloat(format, value, formatSettings());
}

// --- Date texts ----------------------------------------------------------------------------

namespace {

std::string padded(int value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    }
    return text;
}

// Expands runs of the pattern letters; single letters print without padding, doubled ones with.
std::string expandPattern(std::string_view pattern, const std::array<int, 3>& parts,
                          std::string_view letters) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        const auto which = letters.find(c);
        if (which == std::string_view::npos) {
            out += c;
            ++i;
            continue;
        }
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c)
            ++run;
        const int v = parts[which];
        if (c == 'y') {
            out += run <= 2 ? padded(v % 100, 2) : padded(v, 4);
        } else {
            out += padded(v, run >= 2 ? 2 : 1);
        }
        i += run;
    }
    return out;
}

}  // namespace

std::string dateToString(DateTime value, const FormatSettings& fs) {
    int y = 0;
    int m = 0;
    int d = 0;
    decodeDate(value, y, m, d);
    return expandPattern(fs.shortDateFormat, {d, m, y}, "dMy");
}

std::string dateTimeToString(DateTime value, const FormatSettings& fs) {
    std::string text = dateToString(value, fs);
    int h = 0;
    int mi = 0;
    int s = 0;
    int ms = 0;
    decodeTime(value, h, mi, s, ms);
    if (h != 0 || mi != 0 || s != 0) {
        text += ' ';
        text += expandPattern(fs.longTimeFormat, {h, mi, s}, "Hms");
    }
    return text;
}

}  // namespace formats
