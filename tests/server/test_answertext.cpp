// The answers' JSON pieces against the JSON library's own text for the same values: the client
// parses either, and the stored answers of the replay test were written by the library.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "server/base/calendar.h"
#include "server/plan/answertext.h"

namespace {

std::string number(double v) {
    std::string out;
    server::appendJsonNumber(out, v);
    return out;
}

// Every layout the library has: whole numbers, plain decimals either side of the point, small
// numbers down to its bound, exponents of one, two and three digits, negatives, zeros, and the
// non-finite values it writes as null.
TEST(AnswerText, NumbersAreWrittenAsTheLibraryWritesThem) {
    const double cases[] = {0.0,
                            -0.0,
                            1.0,
                            -3.0,
                            10.0,
                            100.0,
                            784.85,
                            7.8,
                            0.14056,
                            1450.1,
                            -2.5,
                            0.001,
                            0.0001,
                            0.00012,
                            1e-5,
                            1.5e-5,
                            123456.0,
                            1e15,
                            1e16,
                            1.25e17,
                            1e21,
                            1e100,
                            -1e-300,
                            5e-324,
                            1.7976931348623157e308,
                            0.1 + 0.2,
                            1.0 / 3.0,
                            2.0 / 3.0 * 1e10,
                            123456789012345.6};
    for (double v : cases) {
        EXPECT_EQ(number(v), nlohmann::json(v).dump()) << v;
    }
    EXPECT_EQ(number(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(number(std::nan("")), "null");
}

// The balance's values are not rounded: the digits may differ from the library's in the last
// place where its algorithm is not the shortest, but the number read back is the same, and
// values rounded as the calendar rounds them are the same text.
TEST(AnswerText, AnyNumberReadsBackAsTheSameValue) {
    std::mt19937_64 random(20270102);
    std::uniform_real_distribution<double> mm(0.0, 400.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    int sameText = 0;
    constexpr int kCases = 200000;
    for (int i = 0; i < kCases; ++i) {
        const double v = mm(random) * std::pow(10.0, exponent(random));
        const std::string text = number(v);
        ASSERT_EQ(nlohmann::json::parse(text).get<double>(), v) << text;
        const std::string library = nlohmann::json(v).dump();
        ASSERT_LE(text.size(), library.size()) << text << " " << library;
        sameText += text == library ? 1 : 0;
        const double rounded = std::round(mm(random) * 100.0) / 100.0;
        ASSERT_EQ(number(rounded), nlohmann::json(rounded).dump()) << rounded;
    }
    EXPECT_GT(sameText, kCases * 99 / 100);
}

// The balance's rounded numbers, written with integer arithmetic, are the shortest text of the
// rounded value (what appendJsonNumber writes), whole numbers, negatives and the general way past
// 10^15 included; almost always the library's text too, which now and then has a digit more.
TEST(AnswerText, RoundedNumbersAreTheShortestTextOfTheRoundedValue) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-500.0, 500.0);
    std::uniform_int_distribution<int> exponent(-6, 17);
    int sameText = 0;
    for (int i = 0; i < 200000; ++i) {
        const double v = value(random) * std::pow(10.0, exponent(random) / 3);
        const int decimals = i % 5;
        std::string out;
        server::appendJsonFixed(out, v, decimals);
        ASSERT_EQ(out, number(server::roundedTo(v, decimals))) << v << " to " << decimals;
        sameText += out == nlohmann::json(server::roundedTo(v, decimals)).dump() ? 1 : 0;
    }
    EXPECT_GT(sameText, 200000 * 99 / 100);
    for (const double v : {0.0, -0.0004, 126.89999999999999, 3.0, 1e15, -2.5e16, 0.00049}) {
        std::string out;
        server::appendJsonFixed(out, v, 3);
        EXPECT_EQ(nlohmann::json::parse(out).get<double>(), server::roundedTo(v, 3)) << out;
    }
    // Exact halves go away from zero, as std::round takes them, on both sides of the bound
    // below which the rounding is done without it; so does the largest double below a half.
    for (const double v :
         {0.5, -0.5, 2.5, -2.5, 1234.5, -7.5, 0.49999999999999994, 99999999999999.5,
          100000000000000.5, -100000000000000.5, 4503599627370495.5}) {
        std::string out;
        server::appendJsonFixed(out, v, 0);
        EXPECT_EQ(out, number(server::roundedTo(v, 0))) << v;
    }
}

std::string fixedReference(double v, int decimals) {
    char b[400];
    return {b, std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, decimals).ptr};
}

std::string fixed(double v, int decimals) {
    char b[server::kMaxFixed];
    return {b, server::putFixed(b, v, decimals)};
}

// Values that test the fixed writer's reasoning, each with its neighbours either side: exact
// halves of each place (0.5, 0.05, 0.005: below, on and above the half once multiplied), their
// products that round to a half, signed zeros, numbers that round to zero from below, the
// bounds of the integer way (10^15 / 10^places) and beyond it, subnormals and the largest double.
std::vector<double> fixedEdges() {
    std::vector<double> out;
    for (const double v : {0.0,
                           0.5,
                           1.5,
                           2.5,
                           0.05,
                           0.15,
                           0.25,
                           0.35,
                           1.005,
                           2.675,
                           0.005,
                           0.015,
                           0.125,
                           0.375,
                           63.5,
                           64.5,
                           99.95,
                           99.995,
                           9.95,
                           0.04,
                           0.049,
                           1e-300,
                           5e-324,
                           2.2250738585072014e-308,
                           1e13,
                           1e14,
                           99999999999999.95,
                           999999999999999.0,
                           1e15,
                           4503599627370495.5,
                           4503599627370496.0,
                           9007199254740993.0,
                           1e17,
                           1e22,
                           1e300,
                           1.7976931348623157e308}) {
        for (const double s : {v, -v}) {
            out.push_back(s);
            out.push_back(std::nextafter(s, std::numeric_limits<double>::infinity()));
            out.push_back(std::nextafter(s, -std::numeric_limits<double>::infinity()));
        }
    }
    out.push_back(std::numeric_limits<double>::infinity());
    out.push_back(-std::numeric_limits<double>::infinity());
    out.push_back(std::nan(""));
    return out;
}

// The messages' numbers against std::to_chars itself: the edges above, then a sweep of exact
// halves of every place and their neighbours (where a product rounded to a half would go the
// wrong way), numbers of every magnitude, and any bit pattern at all.
TEST(AnswerText, FixedNumbersAreWhatToCharsWrites) {
    for (const double v : fixedEdges()) {
        for (int decimals = 0; decimals <= 2; ++decimals) {
            ASSERT_EQ(fixed(v, decimals), fixedReference(v, decimals)) << v << " " << decimals;
        }
    }
    std::mt19937_64 random(20270102);
    std::uniform_int_distribution<std::int64_t> whole(0, 2000000);
    std::uniform_int_distribution<int> exponent(-330, 310);
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    for (int i = 0; i < 40000; ++i) {
        const int decimals = i % 3;
        const double scale = decimals == 0 ? 1 : decimals == 1 ? 10 : 100;
        // A half of the last place, as a double: often just off the half it is written from.
        const double half = (static_cast<double>(whole(random)) + 0.5) / scale;
        const double any = unit(random) * std::pow(10.0, exponent(random));
        std::uint64_t bits = random();
        double pattern = 0;
        std::memcpy(&pattern, &bits, sizeof pattern);
        for (const double v : {half, std::nextafter(half, 0.0), std::nextafter(half, 1e300), -half,
                               any, -any, static_cast<double>(whole(random)) / 1000.0, pattern}) {
            ASSERT_EQ(fixed(v, decimals), fixedReference(v, decimals)) << v << " " << decimals;
        }
    }
}

std::string jsonNumberGeneral(double v) {
    char b[server::kMaxJsonNumber];
    return {b, server::putJsonNumberGeneral(b, v)};
}

// The calendar's numbers, whole numbers of hundredths, are written from that whole number: the
// same text as the general way (the shortest digits) for those and for the numbers next to them,
// which are not on the grid; the library writes the same for the grid's values.
TEST(AnswerText, NumbersOnTheGridAreWrittenAsTheGeneralWayWritesThem) {
    std::vector<double> values;
    for (const double v : fixedEdges()) {
        values.push_back(v);
    }
    // The bounds of the grid's way: 10^15 ten-thousandths, and a ten-thousandth itself.
    for (const double v : {99999999999.9999, 100000000000.0, 1e11 + 0.0001, 0.0001, 0.00015, 0.001,
                           0.01, 0.1, 1.0, 0.3, 1.1, 123.4567, 784.85}) {
        values.insert(values.end(), {v, -v, std::nextafter(v, 0.0), std::nextafter(v, 1e300)});
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 60000; ++i) {
        const int places = i % 5;
        const int digits = 1 + static_cast<int>(random() % 15);
        const auto n = static_cast<std::int64_t>(
            random() % static_cast<std::uint64_t>(std::pow(10.0, digits)));
        const double v = static_cast<double>(n) / std::pow(10.0, places);
        values.insert(values.end(), {v, -v, std::nextafter(v, 1e300)});
    }
    std::size_t library = 0;
    for (const double v : values) {
        const std::string text = number(v);
        ASSERT_EQ(text, jsonNumberGeneral(v)) << v;
        const double hundredths = std::round(v * 100) / 100;
        if (std::fabs(v) < 1e6 && v == hundredths) {
            ASSERT_EQ(text, nlohmann::json(v).dump()) << v;
            ++library;
        }
    }
    EXPECT_GT(library, 10000u);
}

TEST(AnswerText, DatesAreWrittenAsIsoDateWritesThem) {
    for (const int serial :
         {25569, 0, -1, -693594, -693593, 2958465, 2958466, 45717, 1000000000, -1000000000}) {
        char b[server::kMaxIsoDate];
        EXPECT_EQ(std::string(b, server::putIsoDate(b, serial)), server::isoDate(serial)) << serial;
    }
}

TEST(AnswerText, StringsAreEscapedAsTheLibraryEscapesThem) {
    for (const std::string& s : {std::string(""), std::string("Floración"),
                                 std::string("\"Grano\" lechoso \\ de 8 bytes\t\x01x\""),
                                 std::string("abcdefgh\nijklmnop\x1f\x7f\b\f\r"),
                                 std::string(40, 'a') + "\"" + std::string(17, 'b')}) {
        std::string out;
        server::appendJsonString(out, s);
        EXPECT_EQ(out, nlohmann::json(s).dump()) << s;
    }
}

}  // namespace
