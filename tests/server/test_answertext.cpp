// The answers' JSON pieces against the JSON library's own text for the same values: the client
// parses either, and the stored answers of the replay test were written by the library.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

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
