#pragma once
// Catalogue editors: the users whose sessions may change the catalogues. The file holds one line
// per editor, "name:pbkdf2-sha256:iterations:salt-hex:hash-hex"; passwords are never stored.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace server {

class EditorList {
public:
    EditorList() = default;
    // Reads an editors file. Raises std::runtime_error naming the file and line when malformed.
    static EditorList load(const std::string& path);

    bool empty() const { return m_entries.empty(); }
    // True when the password is that editor's. Takes about as long for an unknown name.
    bool verify(const std::string& name, const std::string& password) const;
    // A short fingerprint of the editor's entry (its salt and hash, never the password's hash
    // itself): the same while the entry stays, another once the editor is added again with a new
    // password. Nothing when the name is not listed.
    std::optional<std::string> version(const std::string& name) const;
    // The list as the file holds it now: read again (it is small, and this runs only on connects
    // with credentials and on writes), so that an editor removed from the file or given a new
    // password loses the right at once, without a restart. A list that did not come from a file
    // is itself. Raises std::runtime_error as load does.
    EditorList current() const;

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
    std::string m_path;  // the file it was read from
};

// Failed editor logins, per client address and per editor name: after a few failures each new
// attempt must wait, twice as long after every further failure, so passwords cannot be guessed
// at the speed of the machine. Shared by every request thread.
class LoginGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit LoginGuard(int freeFailures = 5,
                        std::chrono::seconds maxWait = std::chrono::minutes(5),
                        Clock clock = nullptr);

    // Seconds to wait before this address may try this name; 0 when it may try now.
    int waitSeconds(const std::string& address, const std::string& name);
    void failed(const std::string& address, const std::string& name);
    void succeeded(const std::string& address, const std::string& name);

private:
    struct Record {
        int failures = 0;
        std::chrono::steady_clock::time_point until{};
        std::chrono::steady_clock::time_point last{};
    };
    using Table = std::unordered_map<std::string, Record>;
    void fail(Table& table, const std::string& key, std::chrono::steady_clock::time_point now);
    int wait(const Table& table, const std::string& key,
             std::chrono::steady_clock::time_point now) const;

    int m_free;
    std::chrono::seconds m_maxWait;
    Clock m_clock;
    std::mutex m_mutex;
    Table m_byAddress;
    Table m_byName;
};

// "Basic dXNlcjpwYXNz" -> {"user", "pass"}; nothing when the header is not Basic credentials.
// The scheme's name is read without regard to letter case.
std::optional<std::pair<std::string, std::string>> parseBasicAuth(const std::string& header);

}  // namespace server
