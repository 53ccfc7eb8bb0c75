#pragma once
// Catalogue editors: the users whose sessions may change the catalogues. The file holds one line
// per editor, "name:pbkdf2-sha256:iterations:salt-hex:hash-hex"; passwords are never stored.

#include <map>
#include <optional>
#include <string>

namespace server {

class EditorList {
public:
    EditorList() = default;
    // Reads an editors file. Raises std::runtime_error naming the file and line when malformed.
    static EditorList load(const std::string& path);

    bool empty() const { return m_entries.empty(); }
    // True when the password is that editor's. Takes about as long for an unknown name.
    bool verify(const std::string& name, const std::string& password) const;

    // Adds or replaces an editor and rewrites the file (created with owner-only permissions).
    static void addToFile(const std::string& path, const std::string& name,
                          const std::string& password, int iterations = kDefaultIterations);

    static constexpr int kDefaultIterations = 210000;  // OWASP 2023 figure for PBKDF2-HMAC-SHA256

private:
    struct Entry {
        int iterations = 0;
        std::string salt;  // raw bytes
        std::string hash;  // raw bytes
    };
    std::map<std::string, Entry> m_entries;
};

// "Basic dXNlcjpwYXNz" -> {"user", "pass"}; nothing when the header is not Basic credentials.
std::optional<std::pair<std::string, std::string>> parseBasicAuth(const std::string& header);

}  // namespace server
