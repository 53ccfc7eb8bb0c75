#pragma once
// The server's sessions: unguessable ids bound to an edition, expiring after a time without calls.
// Shared by every request thread.
//
// The store is bounded, so a flood of connects must not push out the people actually working:
// editors' sessions are kept apart from anonymous ones, an address that holds its quota makes room
// by ending its own oldest session never used after its connect, and a full store likewise ends
// only a session never used. When the sessions that could go are all in use, the new connect is
// refused instead (SessionsFull).
//
// With a signing key (several servers behind a proxy, sharing the
// key) a session id is a signed token that any of them verifies: the edition, the editor and the
// expiry inside it, HMAC-SHA256 over them, renewed on every call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace server {

struct Session {
    std::string id;
    std::string edition;  // canonical edition name, e.g. "TovePapa"
    std::string editor;   // the catalogue editor who connected; empty for a read-only session
    std::int64_t handle = 0;
};

// Every session is live and in use: the connect is refused and the client may retry later.
class SessionsFull : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SessionStore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // maxSessions bounds the anonymous sessions; editors' sessions have a bound of their own
    // (a tenth of it, at least 16); perAddress bounds the anonymous sessions of one address
    // (0: a tenth of maxSessions, at least 1).
    explicit SessionStore(std::chrono::milliseconds idle = std::chrono::minutes(20),
                          std::size_t maxSessions = 10000, Clock clock = nullptr,
                          std::size_t perAddress = 0);

    // Issue and accept signed tokens with this key (32 bytes or more) instead of ids held here.
    // A closed token is refused by this server until it would have expired; the others accept
    // it until then.
    void useSigningKey(std::string key);

    // A new session for a client at this address. Raises SessionsFull when no room can be made
    // without ending a session in use.
    Session create(const std::string& edition, const std::string& editor,
                   const std::string& address = {});
    // The live session with this id, its idle time renewed; nothing when unknown or expired.
    std::optional<Session> touch(const std::string& id);
    // Ends a session; false when it was not live.
    bool close(const std::string& id);
    std::chrono::milliseconds idle() const { return m_idle; }
    std::size_t size();

    // A session id for the log: enough to tell sessions apart, not enough to use one.
    static std::string redact(const std::string& id);

private:
    struct Entry {
        Session session;
        std::chrono::steady_clock::time_point lastUse;
        std::string address;
        bool used = false;  // a call came after the connect
    };
    using Map = std::unordered_map<std::string, Entry>;
    // Ids in creation order; entries that have since gone are skipped when read.
    struct Queue {
        std::deque<std::string> ids;
        std::size_t live = 0;
    };

    void sweep(Map& map, std::chrono::steady_clock::time_point now);
    void erase(Map& map, Map::iterator it);
    Map::iterator oldestOf(Map& map, Queue& q, bool unusedOnly);
    void push(Queue& q, const std::string& id, const Map& map, bool unusedOnly);

    std::chrono::milliseconds m_idle;
    std::size_t m_max;
    std::size_t m_maxEditors;
    std::size_t m_perAddress;
    Clock m_clock;
    std::mutex m_mutex;
    Map m_anonymous;
    Map m_editors;
    Queue m_unused;                                      // anonymous sessions never used
    std::unordered_map<std::string, Queue> m_byAddress;  // anonymous sessions per address
    std::chrono::steady_clock::time_point m_lastSweep{};
    std::int64_t m_nextHandle = 1;

    std::string signedToken(const Session& s, std::int64_t expiresMs) const;
    std::optional<Session> verify(const std::string& token, std::int64_t& expiresMs) const;
    std::string m_key;
    std::unordered_map<std::string, std::int64_t> m_closed;  // payload -> its expiry
};

// Reads a signing key from a file: at least 32 bytes, the file readable by its owner only.
// Raises std::runtime_error with a Spanish message otherwise.
std::string readSigningKey(const std::string& path);

// 128 bits from the operating system's cryptographic generator, as 32 hexadecimal digits.
std::string newSessionId();

}  // namespace server
