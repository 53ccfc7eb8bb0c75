#include "server/service/sessions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "server/base/crypto.h"
#include "server/base/paths.h"

namespace server {

std::string newSessionId() {
    // Bytes from the system's generator fetched in blocks, since each call to it costs far more
    // than the 16 bytes an id takes; every id still uses fresh bytes that nothing else has seen.
    thread_local unsigned char pool[16 * 64];
    thread_local std::size_t used = sizeof pool;
    if (used == sizeof pool) {
        if (!crypto::randomBytes(pool, sizeof pool)) {
            throw std::runtime_error("No se pudo generar un identificador de sesión seguro");
        }
        used = 0;
    }
    const unsigned char* bytes = pool + used;
    static const char* hex = "0123456789ABCDEF";
    std::string id(32, '0');
    for (std::size_t i = 0; i < 16; ++i) {
        id[2 * i] = hex[bytes[i] >> 4];
        id[2 * i + 1] = hex[bytes[i] & 15];
    }
    crypto::cleanse(pool + used, 16);
    used += 16;
    return id;
}

namespace {

std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void appendHex(std::string& out, std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += hex[b >> 4];
        out += hex[b & 15];
    }
}

void appendNumber(std::string& out, std::int64_t v) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), v).ptr;
    out.append(digits.data(), end);
}

// A whole field of digits (with its sign), as this store writes them.
std::optional<std::int64_t> numberIn(std::string_view text) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return v;
}

std::optional<std::string> unhex(std::string_view h) {
    if (h.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < h.size(); i += 2) {
        int v = 0;
        for (const char c : h.substr(i, 2)) {
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= c - '0';
            } else if (c >= 'A' && c <= 'F') {
                v |= c - 'A' + 10;
            } else {
                return std::nullopt;
            }
        }
        out += static_cast<char>(v);
    }
    return out;
}

// Every call of a session signs a token and checks one, so both are written without more
// allocations than the token itself needs.
std::string mac(const std::string& key, std::string_view payload) {
    const std::string sig = crypto::hmacSha256(key, payload);
    std::string out;
    out.reserve(2 * sig.size());
    appendHex(out, sig);
    return out;
}

}  // namespace

std::string readSigningKey(const std::string& path) {
    const FileStatus st = fileStatus(path);
    if (!st.exists) {
        throw std::runtime_error("No se encontró la clave de sesiones " + path);
    }
    if (st.sharedWithOthers) {
        throw std::runtime_error("La clave de sesiones " + path +
                                 " pueden leerla otros usuarios: déjela en modo 0600");
    }
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) {
        key.pop_back();
    }
    if (key.size() < 32) {
        throw std::runtime_error("La clave de sesiones " + path +
                                 " es demasiado corta: se necesitan al menos 32 bytes");
    }
    return key;
}

void SessionStore::useSigningKey(std::string key) {
    std::lock_guard lock(m_mutex);
    m_key = std::move(key);
    // Handles only tell sessions apart in the client: a random start keeps two servers apart.
    unsigned char b[4];
    if (crypto::randomBytes(b, sizeof b)) {
        m_nextHandle = 1 + ((b[0] << 16 | b[1] << 8 | b[2]) & 0x7fffff) * 64;
    }
}

// hex(edition \n editor \n handle \n expiry ms \n editor's version) "." hex(HMAC-SHA256(key, that))
std::string SessionStore::signedToken(const Session& s, std::int64_t expiresMs) const {
    std::string payload;
    payload.reserve(s.edition.size() + s.editor.size() + s.editorVersion.size() + 48);
    payload.append(s.edition).append(1, '\n').append(s.editor).append(1, '\n');
    appendNumber(payload, s.handle);
    payload += '\n';
    appendNumber(payload, expiresMs);
    payload.append(1, '\n').append(s.editorVersion);
    const std::string sig = crypto::hmacSha256(m_key, payload);
    std::string token;
    token.reserve(2 * payload.size() + 1 + 2 * sig.size());
    appendHex(token, payload);
    token += '.';
    appendHex(token, sig);
    return token;
}

std::optional<Session> SessionStore::verify(std::string_view token, std::int64_t& expiresMs) const {
    const auto dot = token.find('.');
    if (dot == std::string::npos || token.size() > 2048) {
        return std::nullopt;
    }
    const auto payload = unhex(token.substr(0, dot));
    if (!payload) {
        return std::nullopt;
    }
    const std::string want = mac(m_key, *payload);
    const std::string_view got = token.substr(dot + 1);
    if (got.size() != want.size() ||
        !crypto::equalConstantTime(got.data(), want.data(), want.size())) {
        return std::nullopt;
    }
    std::array<std::string_view, 5> f;
    std::size_t fields = 0;
    const std::string_view text = *payload;
    std::size_t start = 0;
    for (;;) {
        const auto nl = text.find('\n', start);
        if (fields == f.size()) {
            return std::nullopt;
        }
        f[fields++] = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (nl == std::string_view::npos) {
            break;
        }
        start = nl + 1;
    }
    // Tokens of servers before the editor's version have four fields: they read, never write.
    if (fields != 4 && fields != 5) {
        return std::nullopt;
    }
    const auto handle = numberIn(f[2]);
    const auto expires = numberIn(f[3]);
    if (!handle || !expires) {
        return std::nullopt;
    }
    expiresMs = *expires;
    return Session{std::string(token), std::string(f[0]), std::string(f[1]), *handle,
                   fields == 5 ? std::string(f[4]) : std::string()};
}

SessionStore::SessionStore(std::chrono::milliseconds idle, std::size_t maxSessions, Clock clock,
                           std::size_t perAddress)
    : m_idle(idle),
      m_max(std::max<std::size_t>(maxSessions, 1)),
      m_maxEditors(std::max<std::size_t>(m_max / 10, 16)),
      m_perAddress(perAddress > 0 ? perAddress : std::max<std::size_t>(m_max / 10, 1)),
      m_clock(std::move(clock)) {
    if (!m_clock) {
        m_clock = [] { return std::chrono::steady_clock::now(); };
    }
}

std::string SessionStore::revocationKey(const Session& s) {
    return s.edition + '\n' + s.editor + '\n' + std::to_string(s.handle);
}

std::int64_t SessionStore::wallNowMs() {
    return wallMs();
}

std::int64_t SessionStore::expiresFromNow() const {
    return wallMs() + m_idle.count();
}

void SessionStore::erase(Pool& pool, Map::iterator it) {
    Entry& e = it->second;
    const int tier = tierOf(e.calls);
    pool.tiers.ids[tier].erase(e.order);
    if (&pool == &m_anonymous) {
        const auto peer = m_peers.find(e.address);
        if (peer != m_peers.end()) {
            peer->second.ids[tier].erase(e.ofPeer);
            if (peer->second.size() == 0) {
                m_peers.erase(peer);
            }
        }
    }
    pool.map.erase(it);
}

void SessionStore::dropExpired(Pool& pool, TimePoint now) {
    // Every tier runs from the least recently used: what expired is at the fronts.
    for (Ids& ids : pool.tiers.ids) {
        while (!ids.empty()) {
            const auto it = pool.map.find(ids.front());
            if (now - it->second.lastUse < m_idle) {
                break;
            }
            erase(pool, it);
        }
    }
}

bool SessionStore::evictOne(Pool& pool) {
    const std::string* id = pool.tiers.first();
    if (id == nullptr) {
        return false;
    }
    erase(pool, pool.map.find(*id));
    return true;
}

void SessionStore::renew(Pool& pool, Entry& e, TimePoint now) {
    e.lastUse = now;
    const int was = tierOf(e.calls);
    if (e.calls < kProbationCalls) {
        ++e.calls;
    }
    const int goes = tierOf(e.calls);
    Ids& to = pool.tiers.ids[goes];
    to.splice(to.end(), pool.tiers.ids[was], e.order);
    if (&pool == &m_anonymous) {
        Tiers& peer = *e.peer;
        peer.ids[goes].splice(peer.ids[goes].end(), peer.ids[was], e.ofPeer);
    }
}

Session SessionStore::create(const std::string& edition, const std::string& editor,
                             const std::string& address, const std::string& editorVersion) {
    if (!m_key.empty()) {
        // Signed sessions live in their tokens: nothing is held here, nothing can be pushed out.
        // The key is set before the server serves, so it is read here without the lock.
        Session t{{}, edition, editor, 0, editorVersion};
        {
            std::lock_guard lock(m_mutex);
            t.handle = m_nextHandle++;
        }
        t.id = signedToken(t, wallMs() + m_idle.count());
        return t;
    }
    Session s{newSessionId(), edition, editor, 0, editorVersion};
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    s.handle = m_nextHandle++;
    Pool& pool = editor.empty() ? m_anonymous : m_editors;
    dropExpired(pool, now);
    if (!editor.empty()) {
        // Editors authenticated: only other editors' sessions can make room for them.
        if (pool.map.size() >= m_maxEditors && !evictOne(pool)) {
            throw SessionsFull(
                "El servidor tiene el máximo de sesiones de editor; intente más tarde");
        }
    } else {
        if (const auto peer = m_peers.find(address);
            peer != m_peers.end() && peer->second.size() >= m_perAddress) {
            // This address is at its quota: one of its own sessions makes room.
            erase(pool, pool.map.find(*peer->second.first()));
        }
        if (pool.map.size() >= m_max) {
            evictOne(pool);
        }
    }
    const auto [it, added] =
        pool.map.emplace(s.id, Entry{std::make_shared<const Session>(s), now, address, 0, {}, {}});
    if (!added) {
        throw std::runtime_error("Identificador de sesión repetido");
    }
    it->second.order = pool.tiers.ids[0].insert(pool.tiers.ids[0].end(), s.id);
    if (editor.empty()) {
        Tiers& peer = m_peers[address];
        it->second.peer = &peer;
        it->second.ofPeer = peer.ids[0].insert(peer.ids[0].end(), s.id);
    }
    return s;
}

std::shared_ptr<const Session> SessionStore::touch(std::string_view id) {
    if (!m_key.empty()) {
        // The signature is checked and renewed outside the lock, which guards only the record
        // of closed sessions.
        std::int64_t expires = 0;
        auto s = verify(id, expires);
        const std::int64_t wall = wallMs();
        if (!s || wall >= expires) {
            return nullptr;
        }
        // The record of closed sessions is looked at only when it holds any.
        if (m_closedCount.load(std::memory_order_acquire) != 0) {
            const std::string key = revocationKey(*s);
            std::lock_guard lock(m_mutex);
            if (m_closed.count(key) != 0) {
                return nullptr;
            }
        }
        s->id = signedToken(*s, wall + m_idle.count());  // renewed: the answer carries it
        return std::make_shared<const Session>(std::move(*s));
    }
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    Pool* pool = &m_anonymous;
    auto it = m_anonymous.map.find(id);
    if (it == m_anonymous.map.end()) {
        pool = &m_editors;
        it = m_editors.map.find(id);
        if (it == m_editors.map.end()) {
            return nullptr;
        }
    }
    if (now - it->second.lastUse >= m_idle) {
        erase(*pool, it);
        return nullptr;
    }
    renew(*pool, it->second, now);
    return it->second.session;
}

bool SessionStore::close(std::string_view id) {
    if (!m_key.empty()) {
        std::int64_t expires = 0;
        const std::int64_t wall = wallMs();
        const auto s = verify(id, expires);
        if (!s || wall >= expires) {
            return false;
        }
        const std::string key = revocationKey(*s);
        std::lock_guard lock(m_mutex);
        // Records whose sessions would have expired by now are dropped from the front.
        while (!m_closedOrder.empty() && m_closedOrder.front().first <= wall) {
            const auto it = m_closed.find(m_closedOrder.front().second);
            if (it != m_closed.end() && it->second <= wall) {
                m_closed.erase(it);
            }
            m_closedOrder.pop_front();
        }
        // Later renewals of the same session carry the same handle: all of them end here.
        const std::int64_t until = wall + m_idle.count();
        const bool added = m_closed.emplace(key, until).second;
        if (added) {
            m_closedOrder.emplace_back(until, key);
        }
        m_closedCount.store(m_closed.size(), std::memory_order_release);
        return added;
    }
    std::lock_guard lock(m_mutex);
    for (Pool* pool : {&m_anonymous, &m_editors}) {
        const auto it = pool->map.find(id);
        if (it != pool->map.end()) {
            erase(*pool, it);
            return true;
        }
    }
    return false;
}

std::size_t SessionStore::size() {
    std::lock_guard lock(m_mutex);
    if (!m_key.empty()) {
        return 0;  // signed sessions are held by their clients
    }
    return m_anonymous.map.size() + m_editors.map.size();
}

std::string SessionStore::redact(std::string_view id) {
    if (id.size() <= 4) {
        return "...";
    }
    return std::string(id.substr(0, 4)) + "...";
}

}  // namespace server
