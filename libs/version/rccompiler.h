#pragma once
// Compiles the VERSIONINFO statement of a resource script (.rc) into the block a resource
// compiler would put in the executable. It reads the script without a preprocessor, so the
// numbers are written out (0x3F, 0x4) rather than named by Windows header macros; anything the
// script holds beyond one VERSIONINFO and LANGUAGE statements is an error, reported with its
// line.
//
// Accepted: LANGUAGE primary, sub; <id> VERSIONINFO with FILEVERSION / PRODUCTVERSION (up to
// four parts), FILEFLAGSMASK, FILEFLAGS, FILEOS, FILETYPE, FILESUBTYPE; BEGIN/END or braces;
// BLOCK "StringFileInfo" with string tables of VALUE "key", "text"; BLOCK "VarFileInfo" with
// VALUE "key", word, ...; numbers in decimal, octal (leading 0) or hexadecimal with optional
// L/U suffixes, combined with | & + - * / % ~ and parentheses; adjacent strings joined; L"..."
// wide strings; "" for a quote; escapes \\ \" \n \r \t, octal and \x. Narrow strings are
// Windows-1252 (characters outside ASCII are written as escapes); a text ends at its first NUL.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace version {

class RcError : public std::runtime_error {
public:
    RcError(int line, const std::string& message)
        : std::runtime_error(std::to_string(line) + ": " + message), m_line(line) {}
    int line() const { return m_line; }

private:
    int m_line;
};

struct CompiledVersion {
    std::vector<std::uint8_t> block;
    std::uint16_t language = 0x0409;  // the resource's language, for a PE resource directory
    std::uint16_t id = 1;
};

CompiledVersion compileVersionRc(std::string_view script);

}  // namespace version
