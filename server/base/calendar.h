#pragma once
// Whole days as the protocol counts them (days since 1899-12-30) and the proleptic Gregorian
// calendar, for any year number (so year 4 is a leap year and year 5 is not).

#include <string>

namespace server {

struct CivilDate {
    int year = 1900;
    int month = 1;
    int day = 1;
};

constexpr bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int monthDays(int y, int m) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

constexpr bool validDate(int y, int m, int d) {
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= monthDays(y, m);
}

// H. Hinnant's days_from_civil, shifted to the 1899-12-30 epoch.
constexpr int serialFromCivil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 25569;
}

constexpr CivilDate civilFromSerial(int serial) {
    const int z = serial - 25569 + 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    // Within the era every term is from 0 to 146096: unsigned, each division by a constant is a
    // multiplication without a sign to correct (every plan's dates are worked out here).
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return CivilDate{static_cast<int>(yoe) + era * 400 + (m <= 2 ? 1 : 0), static_cast<int>(m),
                     static_cast<int>(d)};
}

constexpr int dayOfYear(int serial) {
    const CivilDate c = civilFromSerial(serial);
    return serial - serialFromCivil(c.year, 1, 1) + 1;
}

// The day after a date.
constexpr CivilDate nextDay(CivilDate c) {
    if (++c.day > monthDays(c.year, c.month)) {
        c.day = 1;
        if (++c.month > 12) {
            c.month = 1;
            ++c.year;
        }
    }
    return c;
}

static_assert(serialFromCivil(1899, 12, 30) == 0);
static_assert(serialFromCivil(1900, 1, 1) == 2);
static_assert(civilFromSerial(serialFromCivil(2024, 2, 29)).day == 29);
static_assert(dayOfYear(serialFromCivil(2026, 9, 3)) == 246);
static_assert(nextDay(CivilDate{2024, 2, 28}).day == 29 &&
              nextDay(CivilDate{2023, 12, 31}).year == 2024);

// The ten characters "yyyy-MM-dd" of a day of the years 0 to 9999, placed at `at`: every plan's
// messages and dates carry them, so the digits are placed directly, as printf would.
inline void putIsoDigits(char* at, CivilDate c) {
    // Unsigned: a division by a constant is then a multiplication, without a sign to correct.
    const auto y = static_cast<unsigned>(c.year);
    const auto m = static_cast<unsigned>(c.month);
    const auto d = static_cast<unsigned>(c.day);
    at[0] = static_cast<char>('0' + y / 1000);
    at[1] = static_cast<char>('0' + y / 100 % 10);
    at[2] = static_cast<char>('0' + y / 10 % 10);
    at[3] = static_cast<char>('0' + y % 10);
    at[4] = '-';
    at[5] = static_cast<char>('0' + m / 10);
    at[6] = static_cast<char>('0' + m % 10);
    at[7] = '-';
    at[8] = static_cast<char>('0' + d / 10);
    at[9] = static_cast<char>('0' + d % 10);
}

// "2025-04-12"
std::string isoDate(int serial);

}  // namespace server
