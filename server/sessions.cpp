#include "server/sessions.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace server {

std::string newSessionId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("No se pudo generar un identificador de sesión seguro");
    }
    static const char* hex = "0123456789ABCDEF";
    std::string id;
    for (const unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

SessionStore::SessionStore(std::chrono::milliseconds idle, std::size_t maxSessions, Clock clock)
    : m_idle(idle), m_max(maxSessions == 0 ? 1 : maxSessions), m_clock(std::move(clock)) {
    if (!m_clock) {
        m_clock = [] { return std::chrono::steady_clock::now(); };
    }
}

void SessionStore::sweep(std::chrono::steady_clock::time_point now) {
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (now - it->second.lastUse >= m_idle) {
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

Session SessionStore::create(const std::string& edition, const std::string& editor) {
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    if (m_sessions.size() >= m_max) {
        sweep(now);
    }
    if (m_sessions.size() >= m_max) {
        // Full of live sessions: the one unused longest goes, so that a flood of connects cannot
        // lock newcomers out. Its client gets "session expired" and connects again.
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) {
                oldest = it;
            }
        }
        m_sessions.erase(oldest);
    }
    Session s{newSessionId(), edition, editor, m_nextHandle++};
    m_sessions[s.id] = Entry{s, now};
    return s;
}

std::optional<Session> SessionStore::touch(const std::string& id) {
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end()) {
        return std::nullopt;
    }
    if (now - it->second.lastUse >= m_idle) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    return it->second.session;
}

bool SessionStore::close(const std::string& id) {
    std::lock_guard lock(m_mutex);
    return m_sessions.erase(id) > 0;
}

std::size_t SessionStore::size() {
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

std::string SessionStore::redact(const std::string& id) {
    if (id.size() <= 4) {
        return "...";
    }
    return id.substr(0, 4) + "...";
}

}  // namespace server
