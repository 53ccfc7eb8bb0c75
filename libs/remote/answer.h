#pragma once
// Reading the body of a server's answer within what the program can hold and a person can read:
// the "result" array, or the server's error with its text cut to a readable length. An answer
// with an array longer than kMaxRows elements (a table's column is one array of all its rows) is
// refused before it is parsed: parsed, each element costs the program about twenty times its size
// on the wire (a 58 MiB catalogue of 1.05 million rows held 1.16 GB).

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wire/codec.h"

namespace remote {

// The most rows (array elements) an answer may carry; the largest catalogue of the editions has
// well under a thousand rows, a daily balance one per day of a season.
inline constexpr std::size_t kMaxRows = 100000;
// How much of a server's error text the program shows, in characters.
inline constexpr std::size_t kMaxMessageChars = 600;

// The answer had an array longer than kMaxRows.
class TooManyRows : public wire::Error {
public:
    using wire::Error::Error;
};

// The length of the longest array in text (0 for none). A linear scan that skips string
// contents; it does not check that text is JSON.
std::size_t longestArray(std::string_view text);

// The text cut to kMaxMessageChars characters (whole UTF-8 sequences), "…" marking the cut.
std::string readableMessage(std::string_view text);

// The "result" array of an answer (see wire::parseAnswer for what it raises), with these bounds
// added: more than kMaxRows in an array raises TooManyRows, an error's text is cut by
// readableMessage, and an error body the transport kept only the start of (cut) still gives the
// server's message as far as it came.
nlohmann::json readAnswer(std::string_view body, int status, bool cut);

}  // namespace remote
