#include "server/service/sessions.h"

#include <algorithm>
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

std::string hexOf(const unsigned char* p, std::size_t n) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += hex[p[i] >> 4];
        out += hex[p[i] & 15];
    }
    return out;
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

std::string mac(const std::string& key, const std::string& payload) {
    const std::string out = crypto::hmacSha256(key, payload);
    return hexOf(reinterpret_cast<const unsigned char*>(out.data()), out.size());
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

// hex(edition \n editor \n handle \n expiry ms) "." hex(HMAC-SHA256(key, that text))
std::string SessionStore::signedToken(const Session& s, std::int64_t expiresMs) const {
    const std::string payload = s.edition + '\n' + s.editor + '\n' + std::to_string(s.handle) +
                                '\n' + std::to_string(expiresMs);
    const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
    return hexOf(p, payload.size()) + "." + mac(m_key, payload);
}

std::optional<Session> SessionStore::verify(const std::string& token,
                                            std::int64_t& expiresMs) const {
    const auto dot = token.find('.');
    if (dot == std::string::npos || token.size() > 2048) {
        return std::nullopt;
    }
    const auto payload = unhex(std::string_view(token).substr(0, dot));
    if (!payload) {
        return std::nullopt;
    }
    const std::string want = mac(m_key, *payload);
    const std::string got = token.substr(dot + 1);
    if (got.size() != want.size() ||
        !crypto::equalConstantTime(got.data(), want.data(), want.size())) {
        return std::nullopt;
    }
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
        const auto nl = payload->find('\n', start);
        f.push_back(payload->substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
    }
    if (f.size() != 4) {
        return std::nullopt;
    }
    try {
        expiresMs = std::stoll(f[3]);
        return Session{token, f[0], f[1], std::stoll(f[2])};
    } catch (const std::exception&) {
        return std::nullopt;
    }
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

void SessionStore::erase(Map& map, Map::iterator it) {
    if (&map == &m_anonymous) {
        if (!it->second.used) {
            --m_unused.live;
        }
        const auto q = m_byAddress.find(it->second.address);
        if (q != m_byAddress.end() && --q->second.live == 0) {
            m_byAddress.erase(q);
        }
    }
    map.erase(it);
}

void SessionStore::sweep(Map& map, std::chrono::steady_clock::time_point now) {
    for (auto it = map.begin(); it != map.end();) {
        const auto next = std::next(it);
        if (now - it->second.lastUse >= m_idle) {
            erase(map, it);
        }
        it = next;
    }
}

SessionStore::Map::iterator SessionStore::oldestOf(Map& map, Queue& q, bool unusedOnly) {
    while (!q.ids.empty()) {
        const auto it = map.find(q.ids.front());
        q.ids.pop_front();
        if (it != map.end() && (!unusedOnly || !it->second.used)) {
            return it;
        }
    }
    return map.end();
}

void SessionStore::push(Queue& q, const std::string& id, const Map& map, bool unusedOnly) {
    q.ids.push_back(id);
    ++q.live;
    if (q.ids.size() > 2 * q.live + 64) {
        // Most ids here have gone (closed, expired, used): keep the rest in their order.
        std::deque<std::string> kept;
        for (auto& old : q.ids) {
            const auto it = map.find(old);
            if (it != map.end() && (!unusedOnly || !it->second.used)) {
                kept.push_back(std::move(old));
            }
        }
        q.ids = std::move(kept);
    }
}

Session SessionStore::create(const std::string& edition, const std::string& editor,
                             const std::string& address) {
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    if (!m_key.empty()) {
        // Signed sessions live in their tokens: nothing is held here, nothing can be pushed out.
        Session t{{}, edition, editor, m_nextHandle++};
        t.id = signedToken(t, wallMs() + m_idle.count());
        return t;
    }
    Session s{newSessionId(), edition, editor, m_nextHandle++};
    if (!editor.empty()) {
        // Editors authenticated: only other editors' sessions can make room for them.
        if (m_editors.size() >= m_maxEditors) {
            sweep(m_editors, now);
        }
        if (m_editors.size() >= m_maxEditors) {
            const auto oldest = std::min_element(
                m_editors.begin(), m_editors.end(),
                [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
            erase(m_editors, oldest);
        }
        m_editors.emplace(s.id, Entry{s, now, address, true});
        return s;
    }
    if (const auto q = m_byAddress.find(address);
        q != m_byAddress.end() && q->second.live >= m_perAddress) {
        // This address is at its quota: its own oldest unused session makes room, nobody else's.
        const auto it = oldestOf(m_anonymous, q->second, true);
        if (it != m_anonymous.end()) {
            erase(m_anonymous, it);
        } else if (now - m_lastSweep >= std::chrono::seconds(1)) {
            m_lastSweep = now;
            sweep(m_anonymous, now);  // its sessions in use may have expired meanwhile
        }
        const auto again = m_byAddress.find(address);
        if (again != m_byAddress.end() && again->second.live >= m_perAddress) {
            throw SessionsFull(
                "Este equipo tiene el máximo de sesiones abiertas y en uso; cierre alguna o "
                "intente más tarde");
        }
    }
    if (m_anonymous.size() >= m_max && now - m_lastSweep >= std::chrono::seconds(1)) {
        m_lastSweep = now;
        sweep(m_anonymous, now);
    }
    if (m_anonymous.size() >= m_max) {
        const auto it = oldestOf(m_anonymous, m_unused, true);
        if (it == m_anonymous.end()) {
            throw SessionsFull(
                "El servidor tiene el máximo de sesiones abiertas y en uso; intente más tarde");
        }
        erase(m_anonymous, it);
    }
    m_anonymous.emplace(s.id, Entry{s, now, address, false});
    push(m_byAddress[address], s.id, m_anonymous, true);
    push(m_unused, s.id, m_anonymous, true);
    return s;
}

std::optional<Session> SessionStore::touch(const std::string& id) {
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    if (!m_key.empty()) {
        std::int64_t expires = 0;
        auto s = verify(id, expires);
        const std::int64_t wall = wallMs();
        if (!s || wall >= expires ||
            m_closed.count(s->edition + '\n' + s->editor + '\n' + std::to_string(s->handle)) != 0) {
            return std::nullopt;
        }
        s->id = signedToken(*s, wall + m_idle.count());  // renewed: the answer carries it
        return s;
    }
    Map* map = &m_anonymous;
    auto it = m_anonymous.find(id);
    if (it == m_anonymous.end()) {
        map = &m_editors;
        it = m_editors.find(id);
        if (it == m_editors.end()) {
            return std::nullopt;
        }
    }
    if (now - it->second.lastUse >= m_idle) {
        erase(*map, it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    if (!it->second.used) {
        it->second.used = true;
        --m_unused.live;
    }
    return it->second.session;
}

bool SessionStore::close(const std::string& id) {
    std::lock_guard lock(m_mutex);
    if (!m_key.empty()) {
        std::int64_t expires = 0;
        const std::int64_t wall = wallMs();
        const auto s = verify(id, expires);
        if (!s || wall >= expires) {
            return false;
        }
        for (auto it = m_closed.begin(); it != m_closed.end();) {
            it = it->second <= wall ? m_closed.erase(it) : std::next(it);
        }
        // Later renewals of the same session carry the same handle: all of them end here.
        return m_closed
            .emplace(s->edition + '\n' + s->editor + '\n' + std::to_string(s->handle),
                     wall + m_idle.count())
            .second;
    }
    for (Map* map : {&m_anonymous, &m_editors}) {
        const auto it = map->find(id);
        if (it != map->end()) {
            erase(*map, it);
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
    return m_anonymous.size() + m_editors.size();
}

std::string SessionStore::redact(const std::string& id) {
    if (id.size() <= 4) {
        return "...";
    }
    return id.substr(0, 4) + "...";
}

}  // namespace server
