#pragma once
// The one UTF-8 codec of the tree. Decoding never fails: a byte that does not start a valid
// sequence (a bad lead byte, a sequence cut short, an overlong form, a surrogate, a value past
// U+10FFFF) becomes U+FFFD and decoding goes on at the next byte, so nothing a peer or a user
// passes can stop a conversion or make its result unreadable.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at text[i] and moves i past it (past one byte when malformed).
// i must be below text.size().
char32_t nextCodePoint(std::string_view text, std::size_t& i);
// Appends cp in UTF-8; a surrogate or a value past U+10FFFF appends U+FFFD.
void appendUtf8(std::string& out, char32_t cp);

// Characters of UTF-8 text, a malformed byte counting as one, as every field size is counted.
std::size_t utf8Length(std::string_view text);
// The bytes of text's first `chars` characters: a cut there never splits a character.
std::size_t utf8PrefixBytes(std::string_view text, std::size_t chars);

std::u16string utf8ToUtf16(std::string_view text);
// A lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

inline bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

}  // namespace text
