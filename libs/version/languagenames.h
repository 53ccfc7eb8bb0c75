#pragma once
// Display names of Windows language identifiers, as the system gives them on an English
// (United States) installation: 0x0409 is "English (United States)".

#include <cstdint>
#include <string>

namespace version {

// The name for the language in the low word of id (the high word, a code page when id is a
// whole translation entry, is ignored, as the system service does). An identifier the table does
// not know gives "Language Neutral".
std::u16string languageName(std::uint32_t id);

// The service's form: writes at most capacity - 1 characters and a NUL into buffer and returns
// how many characters it wrote (0 with a zero capacity).
std::uint32_t languageName(std::uint32_t id, char16_t* buffer, std::uint32_t capacity);

}  // namespace version
