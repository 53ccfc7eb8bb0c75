#include "xls/filename.h"

#include "xls/utf8.h"

namespace xls {

namespace {

constexpr std::size_t kMaxSheetNameLength = 31;

// Position just after the last folder or drive separator (0 when there is none).
std::size_t baseNameStart(std::string_view fileName) {
    const std::size_t sep = fileName.find_last_of("\\/:");
    return sep == std::string_view::npos ? 0 : sep + 1;
}

// Position of the extension's dot, or npos when the base name has no dot.
std::size_t extensionDot(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot < baseNameStart(fileName)) {
        return std::string_view::npos;
    }
    return dot;
}

bool isForbiddenInSheetName(char16_t c) {
    switch (c) {
        case u':':
        case u'\\':
        case u'/':
        case u'?':
        case u'*':
        case u'[':
        case u']':
            return true;
        default:
            return c < 0x20 || c == 0x7F;
    }
}

}  // namespace

std::string forceExtension(std::string_view fileName, std::string_view extension) {
    if (!extension.empty() && extension.front() == '.') {
        extension.remove_prefix(1);
    }
    std::string result(fileName.substr(0, extensionDot(fileName)));
    result += '.';
    result += extension;
    return result;
}

std::string sheetNameFromFileName(std::string_view fileName) {
    std::string_view base = fileName.substr(baseNameStart(fileName));
    const std::size_t dot = base.rfind('.');
    if (dot != std::string_view::npos) {
        base = base.substr(0, dot);
    }
    return acceptableSheetName(base);
}

std::string acceptableSheetName(std::string_view name) {
    std::u16string units = detail::utf8ToUtf16(name);
    for (char16_t& c : units) {
        if (isForbiddenInSheetName(c)) {
            c = u'_';
        }
    }
    if (units.size() > kMaxSheetNameLength) {
        std::size_t cut = kMaxSheetNameLength;
        if (detail::isHighSurrogate(units[cut - 1])) {
            --cut;  // keep the pair together: drop the whole character
        }
        units.resize(cut);
    }
    const std::size_t first = units.find_first_not_of(u'\'');
    if (first == std::u16string::npos) {
        return "Hoja1";
    }
    const std::size_t last = units.find_last_not_of(u'\'');
    return detail::utf16ToUtf8(std::u16string_view(units).substr(first, last - first + 1));
}

}  // namespace xls
