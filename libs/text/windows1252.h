#pragma once
// The Windows-1252 code page, read only where an outside format is written in it: the resource
// scripts the version block is compiled from (rc's narrow strings and their byte escapes). Every
// other text of the tree is UTF-8, so nothing here writes the code page and nothing can turn a
// character it lacks into '?'.

namespace text {

// The character of a byte. The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the C1 controls of the same number.
char32_t fromWindows1252(unsigned char byte);
// False for those five bytes: a script that names them names no character.
bool definedInWindows1252(unsigned char byte);

}  // namespace text
