#pragma once
// The server's sessions: unguessable ids bound to an edition, expiring after a time without calls.
// Shared by every request thread.
//
// The store is bounded, so a flood of connects must not push out the people actually working:
// editors' sessions are kept apart from anonymous ones, an address holds at most its quota of
// sessions (used or not), and room is made by ending a session in this order: the least recently
// used of those never used after their connect, else of those with fewer than a few calls, else
// of the others (an address at its quota ends one of its own that way). A flood of sessions used
// once or never therefore displaces only itself and sessions as idle as it, never one at work,
// and a connect is never refused for want of room.
// Sessions are kept in lists in the order of their last use, so expired ones are dropped from
// their fronts and every operation costs the same whatever the store holds.
//
// With a signing key (several servers behind a proxy, sharing the key) a session id is a signed
// token that any of them verifies: the edition, the editor (with the version of the editor's entry
// in the editors file), the expiry inside it, HMAC-SHA256 over them, renewed on every call.
// Closing one is recorded here until it would have expired; the write path checks, besides, the
// editor against the current editors file and the store's record of closed editor sessions, which
// every server and a restart share (see Service).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

struct Session {
    std::string id;
    std::string edition;  // canonical edition name, e.g. "TovePapa"
    std::string editor;   // the catalogue editor who connected; empty for a read-only session
    std::int64_t handle = 0;
    // The version of the editor's entry when the session began (EditorList::version): a write
    // is refused once the entry is gone or has another password.
    std::string editorVersion;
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
    // it for reading until then.
    void useSigningKey(std::string key);

    // A new session for a client at this address. Raises SessionsFull only when the editors'
    // room cannot be made (never for anonymous sessions).
    Session create(const std::string& edition, const std::string& editor,
                   const std::string& address = {}, const std::string& editorVersion = {});
    // The live session with this id, its idle time renewed; nothing when unknown or expired.
    // Shared with the store rather than copied: every call of every client asks.
    std::shared_ptr<const Session> touch(std::string_view id);
    // Ends a session; false when it was not live.
    bool close(std::string_view id);
    std::chrono::milliseconds idle() const { return m_idle; }
    std::size_t size();
    bool signedTokens() const { return !m_key.empty(); }

    // What names a session across renewals and servers: edition, editor and handle (a signed
    // token's renewals all carry the same one). The record of closed sessions is kept by it.
    static std::string revocationKey(const Session& s);
    // Wall-clock milliseconds at which a session touched now expires, and now.
    std::int64_t expiresFromNow() const;
    static std::int64_t wallNowMs();

    // A session id for the log: enough to tell sessions apart, not enough to use one.
    static std::string redact(std::string_view id);

    // Calls after which a session is ended only when no session with fewer is left.
    static constexpr int kProbationCalls = 4;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Ids = std::list<std::string>;
    struct Tiers;
    struct Entry {
        std::shared_ptr<const Session> session;
        TimePoint lastUse;
        std::string address;
        int calls = 0;          // up to kProbationCalls
        Ids::iterator order;    // in its pool's list of its tier
        Ids::iterator ofPeer;   // in its address's list of its tier (anonymous sessions)
        Tiers* peer = nullptr;  // its address's lists (m_peers), found once at its connect
    };
    // Sessions never used, used fewer than kProbationCalls times, and the others: each tier's
    // ids in the order of last use.
    static constexpr int kTiers = 3;
    static int tierOf(int calls) { return calls == 0 ? 0 : calls < kProbationCalls ? 1 : 2; }
    struct Tiers {
        Ids ids[kTiers];
        std::size_t size() const { return ids[0].size() + ids[1].size() + ids[2].size(); }
        // The first to end: the least recently used of the lowest tier.
        const std::string* first() const {
            for (const Ids& t : ids) {
                if (!t.empty()) {
                    return &t.front();
                }
            }
            return nullptr;
        }
    };
    // Looked up by the view of a request's header, without a string of its own.
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const {
            return std::hash<std::string_view>{}(id);
        }
    };
    using Map = std::unordered_map<std::string, Entry, IdHash, std::equal_to<>>;
    struct Pool {
        Map map;
        Tiers tiers;
    };

    void erase(Pool& pool, Map::iterator it);
    void dropExpired(Pool& pool, TimePoint now);
    bool evictOne(Pool& pool);
    void renew(Pool& pool, Entry& e, TimePoint now);

    std::chrono::milliseconds m_idle;
    std::size_t m_max;
    std::size_t m_maxEditors;
    std::size_t m_perAddress;
    Clock m_clock;
    std::mutex m_mutex;
    Pool m_anonymous;
    Pool m_editors;
    std::unordered_map<std::string, Tiers> m_peers;  // anonymous sessions per address
    std::int64_t m_nextHandle = 1;

    std::string signedToken(const Session& s, std::int64_t expiresMs) const;
    std::optional<Session> verify(std::string_view token, std::int64_t& expiresMs) const;
    std::string m_key;
    // Closed signed sessions until they would have expired, and the same keys in the order they
    // expire (every session lives for the same idle time, so that is the order of closing).
    std::unordered_map<std::string, std::int64_t> m_closed;
    std::deque<std::pair<std::int64_t, std::string>> m_closedOrder;
    std::atomic<std::size_t> m_closedCount{0};  // m_closed.size(), read without the lock
};

// Reads a signing key from a file: at least 32 bytes, the file readable by its owner only.
// Raises std::runtime_error with a Spanish message otherwise.
std::string readSigningKey(const std::string& path);

// 128 bits from the operating system's cryptographic generator, as 32 hexadecimal digits.
std::string newSessionId();

}  // namespace server
