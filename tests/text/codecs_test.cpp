// The UTF-8 codec that the datasets, the workbook writer, the wire codec and the server share, the
// Windows-1252 code page the resource compiler reads, and the hexadecimal parser: what they make of
// good input and of every kind of bad input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/hex.h"
#include "text/utf8.h"
#include "text/windows1252.h"

namespace {

TEST(Utf8, DecodesCharactersAndReplacesEachMalformedByte) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const std::vector<Case> cases = {
        {"añ€", u"añ€"},
        {"\xF0\x9F\x8C\xBD", u"\U0001F33D"},                // four bytes: a surrogate pair
        {"a\xC3", u"a\uFFFD"},                              // cut short
        {"\xC3x", u"\uFFFDx"},                              // continuation missing
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate, encoded
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\x80\xFF", u"\uFFFD\uFFFD"},                      // no lead byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(text::utf8ToUtf16(c.utf8), c.utf16);
    }
    EXPECT_EQ(text::utf16ToUtf8(u"añ€\U0001F33D"), "añ€\xF0\x9F\x8C\xBD");
    // A lone surrogate is no character either.
    EXPECT_EQ(text::utf16ToUtf8(std::u16string(1, u'\xD800') + u"x"), "\xEF\xBF\xBDx");
    std::string out;
    text::appendUtf8(out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD");
}

TEST(Utf8, CountsAndCutsByCharacterNeverInsideOne) {
    struct Case {
        std::string utf8;
        std::size_t length;
        std::size_t keep;       // characters asked for
        std::size_t keptBytes;  // what a cut there keeps
    };
    const std::vector<Case> cases = {
        {"plain", 5, 3, 3},
        {"plain", 5, 9, 5},
        {"Año", 3, 2, 3},                 // "Añ": ñ is two bytes
        {"日本語", 3, 2, 6},              // three bytes each
        {"x\xF0\x9F\x8C\xBDy", 3, 2, 5},  // a four-byte character kept whole
        {"a\xC3", 2, 1, 1},               // a malformed byte counts as one character
        {"\xE6\x97", 2, 1, 1},
        {"", 0, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(text::utf8Length(c.utf8), c.length);
        EXPECT_EQ(text::utf8PrefixBytes(c.utf8, c.keep), c.keptBytes);
    }
}

TEST(Windows1252, BytesOfAScriptReadAsTheirCharacters) {
    struct Case {
        unsigned char byte;
        char32_t character;
    };
    for (const Case& c :
         {Case{0x41, U'A'}, Case{0xF1, U'ñ'}, Case{0xB0, U'°'}, Case{0x80, U'€'}, Case{0x93, U'“'},
          Case{0x8A, U'Š'}, Case{0x9F, U'Ÿ'}, Case{0xA0, 0xA0}, Case{0xFF, U'ÿ'}}) {
        EXPECT_EQ(text::fromWindows1252(c.byte), c.character) << int{c.byte};
        EXPECT_TRUE(text::definedInWindows1252(c.byte)) << int{c.byte};
    }
    // The five undefined bytes keep the C1 control of their number and are no character.
    for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        EXPECT_EQ(text::fromWindows1252(b), char32_t{b});
        EXPECT_FALSE(text::definedInWindows1252(b)) << int{b};
    }
}

TEST(Hex, ParsesEvenRunsOfDigitsInEitherCase) {
    EXPECT_EQ(text::fromHex("00ff7FaB"), std::string("\x00\xff\x7f\xab", 4));
    EXPECT_EQ(text::fromHex(""), std::string());
    for (const char* bad : {"a", "0g", "0x12", " 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(text::fromHex(bad).has_value());
    }
    EXPECT_EQ(text::toHex(std::string("\x00\xff\x7f", 3)), "00ff7f");
    EXPECT_EQ(text::fromHex(text::toHex("sal y pimienta")), "sal y pimienta");
    EXPECT_EQ(text::hexDigitValue('F'), 15);
    EXPECT_EQ(text::hexDigitValue('G'), -1);
}

}  // namespace
