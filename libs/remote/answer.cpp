#include "remote/answer.h"

#include <vector>

namespace remote {

std::size_t longestArray(std::string_view text) {
    // Per open bracket: whether it is an array, and its elements so far.
    struct Level {
        bool array;
        std::size_t elements;
    };
    std::vector<Level> levels;
    std::size_t longest = 0;
    bool inString = false;
    const auto sawValue = [&] {
        if (!levels.empty() && levels.back().array && levels.back().elements == 0) {
            levels.back().elements = 1;
            longest = std::max<std::size_t>(longest, 1);
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case ' ':
            case '\t':
            case '\r':
            case '\n':
                break;
            case '"':
                sawValue();
                inString = true;
                break;
            case '[':
            case '{':
                sawValue();
                levels.push_back({c == '[', 0});
                break;
            case ']':
            case '}':
                if (!levels.empty()) {
                    levels.pop_back();
                }
                break;
            case ',':
                if (!levels.empty() && levels.back().array) {
                    longest = std::max(longest, ++levels.back().elements);
                }
                break;
            default:
                sawValue();
                break;
        }
    }
    return longest;
}

std::string readableMessage(std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is not a UTF-8 continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == kMaxMessageChars) {
            return std::string(text.substr(0, i)) + "…";
        }
    }
    return std::string(text);
}

namespace {

// The error text of an error body of which only the start came: {"error":"<text...
// The body is closed after its last whole character and read again.
std::optional<std::string> errorOfCutBody(std::string_view body) {
    for (std::size_t drop = 0; drop <= 8 && drop < body.size(); ++drop) {
        const nlohmann::json doc = nlohmann::json::parse(
            std::string(body.substr(0, body.size() - drop)) + "\"}", nullptr, false);
        if (doc.is_object()) {
            if (const auto it = doc.find("error"); it != doc.end() && it->is_string()) {
                return it->get<std::string>();
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

nlohmann::json readAnswer(std::string_view body, int status, bool cut) {
    if (cut) {
        if (const auto text = errorOfCutBody(body)) {
            std::string shown = readableMessage(*text);
            if (shown.size() == text->size()) {
                shown += "…";
            }
            throw wire::RemoteError(shown);
        }
        throw wire::Error(
            "el servidor respondió con un error demasiado largo que no es JSON "
            "(estado HTTP " +
            std::to_string(status) + ")");
    }
    if (longestArray(body) > kMaxRows) {
        throw TooManyRows("la respuesta del servidor trae más de " + std::to_string(kMaxRows) +
                          " filas");
    }
    try {
        return wire::parseAnswer(body, status);
    } catch (const wire::SessionExpired&) {
        throw;
    } catch (const wire::RemoteError& e) {
        const std::string_view text = e.what();
        const std::string shown = readableMessage(text);
        if (shown.size() == text.size()) {
            throw;
        }
        throw wire::RemoteError(shown);
    }
}

}  // namespace remote
