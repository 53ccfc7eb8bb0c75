// The date and number routines: integer and float text, dates, checked division and number formats.

#include "formats/formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "formats/errors.h"
#include "messageof.h"

using namespace formats;
using formatstest::messageOf;

TEST(StrToInt, AcceptsDecimalTextWithBlanksAndSign) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    for (const Case& c :
         {Case{"0", 0}, Case{"42", 42}, Case{"  7", 7}, Case{"-15", -15}, Case{"+3", 3},
          Case{"2147483647", 2147483647},
          Case{"-2147483648", std::numeric_limits<std::int32_t>::min()}, Case{"0005", 5}}) {
        EXPECT_EQ(strToInt(c.text), c.value) << c.text;
    }
}

TEST(StrToInt, RejectsEverythingElseWithThePlatformMessage) {
    for (const char* text :
         {"", " ", "abc", "12a", "1 ", "1.5", "--1", "+", "2147483648", "-2147483649",
          "99999999999999999999", "Método 1", "{8F1A7B2C-0000-4000-8000-00000000000A}"}) {
        EXPECT_EQ(messageOf<ConvertError>([&] { strToInt(text); }),
                  "'" + std::string(text) + "' is not a valid integer value");
    }
}

TEST(StrToFloat, ParsesWithEitherSeparatorAndRejectsGarbage) {
    FormatSettings comma;
    comma.decimalSeparator = ',';
    comma.thousandSeparator = '.';
    EXPECT_DOUBLE_EQ(strToFloat("12.5", FormatSettings{}), 12.5);
    EXPECT_DOUBLE_EQ(strToFloat("12,5", comma), 12.5);
    EXPECT_DOUBLE_EQ(strToFloat(" -1e3", FormatSettings{}), -1000);
    EXPECT_DOUBLE_EQ(strToFloat(".5", FormatSettings{}), 0.5);
    for (const char* text : {"", "abc", "1,5", "1.2.3", "1e", "1e999", "5 "}) {
        EXPECT_EQ(messageOf<ConvertError>([&] { strToFloat(text, FormatSettings{}); }),
                  "'" + std::string(text) + "' is not a valid floating point value");
    }
}

TEST(Dates, LeapYearsFollowTheGregorianRulesForAnyYear) {
    struct Case {
        int year;
        bool leap;
    };
    for (const Case& c : {Case{4, true}, Case{8, true}, Case{100, false}, Case{400, true},
                          Case{1900, false}, Case{2000, true}, Case{2023, false}, Case{2024, true},
                          Case{1, false}, Case{9996, true}}) {
        EXPECT_EQ(isLeapYear(c.year), c.leap) << c.year;
        EXPECT_EQ(daysInMonth(c.year, 2), c.leap ? 29 : 28) << c.year;
        if (c.leap) {
            EXPECT_NO_THROW(encodeDate(c.year, 2, 29)) << c.year;
        } else {
            EXPECT_THROW(encodeDate(c.year, 2, 29), ConvertError) << c.year;
        }
    }
}

TEST(Dates, KnownDayNumbers) {
    EXPECT_EQ(encodeDate(1899, 12, 30), 0);
    EXPECT_EQ(encodeDate(1900, 1, 1), 2);
    EXPECT_EQ(encodeDate(1899, 12, 29), -1);
    EXPECT_EQ(encodeDate(2024, 3, 15), 45366);
    EXPECT_EQ(encodeDate(1, 1, 1), -693593);
    EXPECT_EQ(encodeDate(9999, 12, 31), 2958465);
}

TEST(Dates, EncodeRejectsOutOfRangeArguments) {
    for (const auto& date :
         {std::tuple{0, 1, 1}, std::tuple{10000, 1, 1}, std::tuple{2023, 0, 1},
          std::tuple{2023, 13, 1}, std::tuple{2023, 4, 31}, std::tuple{2023, 1, 0},
          std::tuple{2023, 2, 29}, std::tuple{1900, 2, 29}}) {
        // Plain copies: C++20 lambdas may not capture structured bindings (clang refuses it).
        const int y = std::get<0>(date), m = std::get<1>(date), d = std::get<2>(date);
        EXPECT_EQ(messageOf<ConvertError>([&] { encodeDate(y, m, d); }),
                  "Invalid argument to date encode")
            << y << "-" << m << "-" << d;
    }
}

TEST(Dates, EveryDayOfTheWholeRangeRoundTrips) {
    DateTime expected = encodeDate(1, 1, 1);
    for (int y = 1; y <= 9999; ++y) {
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= daysInMonth(y, m); ++d) {
                const DateTime v = encodeDate(y, m, d);
                ASSERT_EQ(v, expected) << y << "-" << m << "-" << d;
                int yy = 0;
                int mm = 0;
                int dd = 0;
                decodeDate(v, yy, mm, dd);
                ASSERT_EQ(std::tie(yy, mm, dd), std::tie(y, m, d)) << v;
                expected += 1;
            }
        }
    }
}

TEST(Dates, TimesBeforeTheEpochKeepTheirTimeOfDay) {
    // 1899-12-29 06:00 is -1.25: the whole part counts back, the fraction is still the time.
    const DateTime v = composeDateTime(encodeDate(1899, 12, 29), encodeTime(6, 0, 0, 0));
    EXPECT_DOUBLE_EQ(v, -1.25);
    int y = 0;
    int m = 0;
    int d = 0;
    int h = 0;
    int mi = 0;
    int s = 0;
    int ms = 0;
    decodeDate(v, y, m, d);
    decodeTime(v, h, mi, s, ms);
    EXPECT_EQ(std::tie(y, m, d), std::make_tuple(1899, 12, 29));
    EXPECT_EQ(std::tie(h, mi, s, ms), std::make_tuple(6, 0, 0, 0));
    // After the epoch the time simply adds.
    const DateTime after = composeDateTime(encodeDate(2024, 3, 15), encodeTime(13, 45, 30, 250));
    decodeTime(after, h, mi, s, ms);
    EXPECT_EQ(std::tie(h, mi, s, ms), std::make_tuple(13, 45, 30, 250));
    EXPECT_EQ(messageOf<ConvertError>([] { encodeTime(24, 0, 0, 0); }),
              "Invalid argument to time encode");
}

TEST(Dates, DisplayTexts) {
    FormatSettings fs;
    EXPECT_EQ(dateToString(encodeDate(2024, 3, 5), fs), "05/03/2024");
    EXPECT_EQ(dateToString(encodeDate(5, 3, 15), fs), "15/03/0005");
    EXPECT_EQ(dateTimeToString(encodeDate(2024, 3, 5), fs), "05/03/2024");
    EXPECT_EQ(dateTimeToString(encodeDate(2024, 3, 5) + encodeTime(7, 8, 9, 0), fs),
              "05/03/2024 07:08:09");
    fs.shortDateFormat = "d/M/yy";
    fs.longTimeFormat = "H:mm";
    EXPECT_EQ(dateTimeToString(encodeDate(2024, 3, 5) + encodeTime(7, 8, 0, 0), fs), "5/3/24 7:08");
}

TEST(Dates, TextToDateFollowsTheShortDateOrder) {
    FormatSettings fs;
    EXPECT_EQ(strToDateTime("15/03/2024", fs), encodeDate(2024, 3, 15));
    EXPECT_DOUBLE_EQ(strToDateTime("15/03/2024 06:00", fs), encodeDate(2024, 3, 15) + 0.25);
    EXPECT_EQ(strToDateTime("1/2/99", fs), encodeDate(1999, 2, 1));
    fs.shortDateFormat = "yyyy-MM-dd";
    EXPECT_EQ(strToDateTime("2024-03-15", fs), encodeDate(2024, 3, 15));
    EXPECT_EQ(messageOf<ConvertError>([&] { strToDateTime("2024-02-30", fs); }),
              "Invalid argument to date encode");
    EXPECT_EQ(messageOf<ConvertError>([&] { strToDateTime("ayer", fs); }),
              "'ayer' is not a valid date and time");
}

TEST(CheckedDivide, RaisesInsteadOfInfinityOrNaN) {
    EXPECT_DOUBLE_EQ(checkedDivide(6.5, 0.65), 10.0);
    EXPECT_DOUBLE_EQ(checkedDivide(0, 5), 0);
    EXPECT_DOUBLE_EQ(checkedDivide(-1, 4), -0.25);
    EXPECT_EQ(messageOf<MathError>([] { checkedDivide(1, 0); }), "Floating point division by zero");
    EXPECT_EQ(messageOf<MathError>([] { checkedDivide(-3, -0.0); }),
              "Floating point division by zero");
    EXPECT_EQ(messageOf<MathError>([] { checkedDivide(0, 0); }),
              "Invalid floating point operation");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(messageOf<MathError>([&] { checkedDivide(nan, 1); }),
              "Invalid floating point operation");
    EXPECT_EQ(messageOf<MathError>([&] { checkedDivide(1, nan); }),
              "Invalid floating point operation");
    EXPECT_EQ(messageOf<MathError>([] { checkedDivide(1e308, 1e-10); }), "Floating point overflow");
}

TEST(FormatFloat, TableOfPatternsWithBothSeparatorSets) {
    FormatSettings dot;  // 1,234.50
    FormatSettings comma;
    comma.decimalSeparator = ',';
    comma.thousandSeparator = '.';
    struct Case {
        const char* format;
        double value;
        const char* dotText;
        const char* commaText;
    };
    const Case cases[] = {
        {"#,##0.00", 0, "0.00", "0,00"},
        {"#,##0.00", 10, "10.00", "10,00"},
        {"#,##0.00", 43.40277777777778, "43.40", "43,40"},
        {"#,##0.00", 1234.5, "1,234.50", "1.234,50"},
        {"#,##0.00", 1234567.891, "1,234,567.89", "1.234.567,89"},
        {"#,##0.00", 999.995, "1,000.00", "1.000,00"},
        {"#,##0.00", -1234.5, "-1,234.50", "-1.234,50"},
        {"#,##0.00", -0.001, "0.00", "0,00"},
        {"#,##0.00", -0.005, "-0.01", "-0,01"},
        {"#,##0.00", 0.125, "0.13", "0,13"},
        {"#,##0.00", 2.675, "2.68", "2,68"},
        {"###0.00", 1234.5, "1234.50", "1234,50"},
        {"###0.00", 0.5, "0.50", "0,50"},
        {"###0.00", -0.001, "0.00", "0,00"},
        {"###0.00", 12.5, "12.50", "12,50"},
        {"0", 2.5, "3", "3"},
        {"0", -2.5, "-3", "-3"},
        {"0", 1234567, "1234567", "1234567"},
        {"0", -0.4, "0", "0"},
        {"0.0", 0.05, "0.1", "0,1"},
        {"0.00", -0.001, "0.00", "0,00"},
        {"#,##0", 1234567, "1,234,567", "1.234.567"},
        {"#.##", 0.5, ".5", ",5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatFloat(c.format, c.value, dot), c.dotText) << c.format << " " << c.value;
        EXPECT_EQ(formatFloat(c.format, c.value, comma), c.commaText) << c.format << " " << c.value;
    }
}

TEST(FormatFloat, EmptyFormatGivesTheShortestTextThatReadsBack) {
    FormatSettings comma;
    comma.decimalSeparator = ',';
    EXPECT_EQ(formatFloat("", 0.1, FormatSettings{}), "0.1");
    EXPECT_EQ(formatFloat("", 0.29688000000000003, FormatSettings{}), "0.29688000000000003");
    EXPECT_EQ(formatFloat("", 2.5, comma), "2,5");
    EXPECT_EQ(formatFloat("", 40, FormatSettings{}), "40");
}
