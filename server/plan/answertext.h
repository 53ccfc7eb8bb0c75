#pragma once
// The pieces of JSON text that the plan's and the balance's answers are written from, straight
// into one string: the same text the JSON library (nlohmann) writes for the same values, so that
// a client reads the same table however it was written.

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

// `v` rounded to `decimals` (0 to 4) places, as a JSON number: the same text appendJsonNumber
// writes for roundedTo(v, decimals), made with integer arithmetic instead of a shortest-digits
// search (a daily balance has thousands of numbers).
void appendJsonFixed(std::string& out, double v, int decimals);
double roundedTo(double v, int decimals);

// A calendar day at midnight as the tables write date-times: "yyyy-MM-dd 00:00:00.000".
void appendJsonMidnight(std::string& out, int serial);

}  // namespace server
