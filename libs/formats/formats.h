#pragma once
// The date and number routines the program's rules are written against, as the old runtime did
// them: integer conversion, date encoding, checked division and number formats.

#include <cstdint>
#include <string>
#include <string_view>

namespace formats {

// Date-times are days since 1899-12-30; the fraction is the time of day.
using DateTime = double;

// Separators and date/time patterns the display texts use. The program sets them once from the
// user's locale; tests set them explicitly. The decimal separator is one ASCII character, because
// number text is read back with it; the thousands separator is UTF-8 text, as the locale gives it
// (the narrow no-break space of some locales is three bytes).
struct FormatSettings {
    char decimalSeparator = '.';
    std::string thousandSeparator = ",";
    std::string shortDateFormat = "dd/MM/yyyy";  // d, dd, M, MM, yy, yyyy
    std::string longTimeFormat = "HH:mm:ss";     // H, HH, m, mm, s, ss
};
FormatSettings& formatSettings();

// Decimal text to a 32-bit integer: optional leading blanks, optional sign, digits, nothing after.
// Anything else raises ConvertError "'<text>' is not a valid integer value".
std::int32_t strToInt(std::string_view text);

// Gregorian rules for any year number (so year 4 is a leap year).
bool isLeapYear(int year);
int daysInMonth(int year, int month);  // month 1..12

// Years 1..9999; a month or day out of range raises ConvertError "Invalid argument to date encode".
DateTime encodeDate(int year, int month, int day);
DateTime encodeTime(int hour, int minute, int second, int millisecond);
void decodeDate(DateTime value, int& year, int& month, int& day);
void decodeTime(DateTime value, int& hour, int& minute, int& second, int& millisecond);
// A date plus a time of day. Before 1899-12-30 the whole part counts backwards while the fraction
// is still the time of day, so the time is subtracted there.
DateTime composeDateTime(DateTime date, DateTime time);

// a / b, raising MathError "Floating point division by zero" when b is 0 and a is not, and
// "Invalid floating point operation" when both are 0 (or either operand is NaN). A finite dividend
// whose quotient exceeds the range raises "Floating point overflow".
double checkedDivide(double a, double b);

// Decimal text to a double: optional leading blanks, optional sign, digits with the given
// decimal separator (a '.' is also taken), an optional exponent, nothing after. Anything else
// raises ConvertError "'<text>' is not a valid floating point value".
double strToFloat(std::string_view text, const FormatSettings& fs);
// A date in the order of the short date format (any non-digit separators; a two-digit year is
// taken as 19xx from 50 on and 20xx below), optionally followed by a time "H:m" or "H:m:s".
// Anything else raises ConvertError "'<text>' is not a valid date and time"; a date that does not
// exist raises "Invalid argument to date encode".
DateTime strToDateTime(std::string_view text, const FormatSettings& fs);

// Formats a number with a pattern of the forms "#,##0.00", "###0.00", "0", "0.0" (a ',' anywhere
// before the decimal point groups thousands; the digits after the point give the decimals,
// rounded half away from zero). An empty format gives the shortest text that reads back the same.
std::string formatFloat(std::string_view format, double value, const FormatSettings& fs);
std::string formatFloat(std::string_view format, double value);  // with formatSettings()

// Date and date-time display texts: the short date, plus the long time when the value is not
// exactly midnight.
std::string dateToString(DateTime value, const FormatSettings& fs);
std::string dateTimeToString(DateTime value, const FormatSettings& fs);

}  // namespace formats
