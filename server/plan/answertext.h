#pragma once
// The pieces of JSON text that the plan's and the balance's answers are written from, straight
// into one string: the same text the JSON library (nlohmann) writes for the same values, so that
// a client reads the same table however it was written.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace server {

// A JSON string of UTF-8 text, escaped as the library escapes it (\", \\, \b, \f, \n, \r, \t,
// \u00XX for the other control characters; everything else as it is).
void appendJsonString(std::string& out, std::string_view utf8);

// A JSON number: the shortest digits that read back as `v` (std::to_chars), laid out as the
// library lays them out (a ".0" on whole numbers, plain notation for decimal exponents from -4 to
// 15, "e+XX" beyond); null for infinities and NaN, as the library writes them.
void appendJsonNumber(std::string& out, double v);
// The same written at `at`, which has room for kMaxJsonNumber characters; returns its end. A
// number that is a whole number of ten-thousandths (the calendar's rounded values) is written
// from that whole number; any other goes the general way, putJsonNumberGeneral.
char* putJsonNumber(char* at, double v);
char* putJsonNumberGeneral(char* at, double v);

// printf's "%.<decimals>f" (std::to_chars, fixed, that precision: the exact binary value rounded,
// an exact half to even, the sign kept, so -0.0 is "-0.0"), for 0 to 2 decimals, written at
// `at`, which has room for kMaxFixed characters; returns its end. The messages' numbers.
constexpr std::size_t kMaxFixed = 330;  // 309 digits of the largest double, point, places, sign
char* putFixed(char* at, double v, int decimals);
// The same for decimals known when compiled, in line; putFixedGeneral is std::to_chars itself,
// what putFixedOf leaves to it: a product with 10^decimals that is exactly a half, numbers of
// 10^15 and more, NaN and infinities.
template <int kDecimals>
inline char* putFixedOf(char* at, double v);
char* putFixedGeneral(char* at, double v, int decimals);

// `v` rounded to `decimals` (0 to 4) places, as a JSON number: the same text appendJsonNumber
// writes for roundedTo(v, decimals), made with integer arithmetic instead of a shortest-digits
// search (a daily balance has thousands of numbers).
void appendJsonFixed(std::string& out, double v, int decimals);
double roundedTo(double v, int decimals);
// The same text written at `at`, which has room for kMaxJsonNumber characters; returns its end.
constexpr std::size_t kMaxJsonNumber = 32;
char* putJsonFixed(char* at, double v, int decimals);
// The same for decimals known when compiled, written in line: a daily balance writes thousands.
template <int kDecimals>
inline char* putJsonFixedOf(char* at, double v);
// What putJsonFixedOf leaves to the general way: numbers of 10^14 and more, NaN and infinities.
char* putJsonFixedGeneral(char* at, double v, int decimals);

// A day as isoDate writes it ("2025-04-12"), at `at`, which has room for kMaxIsoDate characters;
// returns its end.
constexpr std::size_t kMaxIsoDate = 40;
char* putIsoDate(char* at, int serial);

// A calendar day at midnight as the tables write date-times: "yyyy-MM-dd 00:00:00.000".
void appendJsonMidnight(std::string& out, int serial);
// The same written at `at`, which has room for kMaxJsonMidnight characters; returns its end.
constexpr std::size_t kMaxJsonMidnight = 48;
char* putJsonMidnight(char* at, int serial);

namespace answertext {

// "00" to "99": digits are written two at a time.
inline constexpr auto kPairs = [] {
    std::array<char, 200> t{};
    for (std::size_t i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

inline void putPair(char* at, std::uint64_t v) {
    std::memcpy(at, kPairs.data() + 2 * v, 2);
}

// An unsigned number's decimal digits at `at`; returns their end. In line: a balance writes
// thousands, and a call costs the caller its registers.
[[gnu::always_inline]] inline char* putDecimal(char* at, std::uint64_t v) {
    if (v < 10) {
        *at = static_cast<char>('0' + v);
        return at + 1;
    }
    if (v < 100) {
        putPair(at, v);
        return at + 2;
    }
    if (v < 1000) {  // most of a balance's whole parts
        *at = static_cast<char>('0' + v / 100);
        putPair(at + 1, v % 100);
        return at + 3;
    }
    int digits = 4;
    for (std::uint64_t bound = 10000; digits < 20 && v >= bound; bound *= 10) {
        ++digits;
    }
    char* p = at + digits;
    while (v >= 100) {
        p -= 2;
        putPair(p, v % 100);
        v /= 100;
    }
    if (v >= 10) {
        putPair(p - 2, v);
    } else {
        p[-1] = static_cast<char>('0' + v);
    }
    return at + digits;
}

// The end of a number of `kDecimals` places, for every fraction below 10^kDecimals: the point,
// then its digits without their trailing zeros, one digit at least (".5", ".25", ".0"), as the
// shortest digits of such a number end. Four bytes each, to be copied whole and cut at `size`.
template <int kDecimals>
struct FractionTexts {
    static constexpr std::size_t kCount = kDecimals == 0   ? 1
                                          : kDecimals == 1 ? 10
                                          : kDecimals == 2 ? 100
                                                           : 1000;
    std::array<std::array<char, 4>, kCount> text{};
    std::array<std::uint8_t, kCount> size{};
};

template <int kDecimals>
inline constexpr auto kFractionTexts = [] {
    static_assert(kDecimals >= 0 && kDecimals <= 3);
    FractionTexts<kDecimals> t;
    for (std::size_t f = 0; f < t.kCount; ++f) {
        std::array<char, 4>& s = t.text[f];
        s = {'.', '0', '0', '0'};
        std::size_t digits = static_cast<std::size_t>(kDecimals);
        for (std::size_t rest = f, i = digits; i > 0; --i, rest /= 10) {
            s[i] = static_cast<char>('0' + rest % 10);
        }
        while (digits > 1 && s[digits] == '0') {
            --digits;
        }
        t.size[f] = static_cast<std::uint8_t>(1 + std::max<std::size_t>(digits, 1));
    }
    return t;
}();

}  // namespace answertext

// Always in line: called once per value of a column, where the call itself was a good part of it.
template <int kDecimals>
[[gnu::always_inline]] inline char* putJsonFixedOf(char* at, double v) {
    static_assert(kDecimals >= 0 && kDecimals <= 4);
    constexpr std::uint64_t kPow = kDecimals == 0   ? 1
                                   : kDecimals == 1 ? 10
                                   : kDecimals == 2 ? 100
                                   : kDecimals == 3 ? 1000
                                                    : 10000;
    const double x = std::fabs(v) * static_cast<double>(kPow);
    // Below 10^14 the rounded number and its places fit plain notation, and std::round (half away
    // from zero) is done without a call into the maths library: the fraction x - trunc(x) is
    // exact there, so the comparison with a half is too.
    if (!(x < 1e14)) {
        return putJsonFixedGeneral(at, v, kDecimals);
    }
    // Through the signed type, both ways: x is below 2^63, and the unsigned conversions check
    // for more.
    const auto whole = static_cast<std::int64_t>(x);
    const auto n =
        static_cast<std::uint64_t>(whole) + (x - static_cast<double>(whole) >= 0.5 ? 1 : 0);
    if (n == 0) {  // most of a balance's rain, irrigation and percolation; never "-0.0"
        std::copy_n("0.0", 3, at);
        return at + 3;
    }
    if (v < 0) {
        *at++ = '-';
    }
    // The whole part, the point, then the fraction's digits without their trailing zeros (one
    // digit at least: "126.9", "21.084", "3.0", as the shortest digits of the rounded number come
    // out).
    at = answertext::putDecimal(at, n / kPow);
    const std::uint64_t fraction = n % kPow;
    if constexpr (kDecimals <= 3) {
        const auto& end = answertext::kFractionTexts<kDecimals>;
        std::memcpy(at, end.text[fraction].data(), 4);
        return at + end.size[fraction];
    } else {
        *at++ = '.';
        if (fraction == 0) {
            *at++ = '0';
            return at;
        }
        answertext::putPair(at, fraction / 100);
        answertext::putPair(at + 2, fraction % 100);
        char* end = at + kDecimals;
        while (end[-1] == '0') {
            --end;
        }
        return end;
    }
}

template <int kDecimals>
[[gnu::always_inline]] inline char* putFixedOf(char* at, double v) {
    static_assert(kDecimals >= 0 && kDecimals <= 2);
    constexpr std::uint64_t kPow = kDecimals == 0 ? 1 : kDecimals == 1 ? 10 : 100;
    // The product x is rounded, but it lies within half a unit of its last place of the exact
    // product, and below 10^15 every whole number and every half is a double of that grid: so
    // unless x is exactly a half it lies on the same side of the nearest half as the exact
    // product, and rounding x rounds the exact value. A half itself is exact only when nothing
    // was multiplied (no places): it goes to even; with places the exact product decides it, and
    // std::to_chars is asked.
    const double x = std::fabs(v) * static_cast<double>(kPow);
    if (!(x < 1e15)) {
        return putFixedGeneral(at, v, kDecimals);
    }
    // Through the signed type, both ways: x is below 2^63.
    const auto whole = static_cast<std::int64_t>(x);
    auto n = static_cast<std::uint64_t>(whole);
    const double f = x - static_cast<double>(whole);  // exact: x and its whole part share a grid
    if (f > 0.5) {
        ++n;
    } else if (f == 0.5) {
        if constexpr (kDecimals > 0) {
            return putFixedGeneral(at, v, kDecimals);
        }
        n += n & 1;
    }
    if (std::signbit(v)) {
        *at++ = '-';
    }
    at = answertext::putDecimal(at, n / kPow);
    if constexpr (kDecimals == 1) {
        at[0] = '.';
        at[1] = static_cast<char>('0' + n % 10);
        at += 2;
    } else if constexpr (kDecimals == 2) {
        at[0] = '.';
        answertext::putPair(at + 1, n % 100);
        at += 3;
    }
    return at;
}

}  // namespace server
