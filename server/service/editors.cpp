#include "server/service/editors.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "server/base/crypto.h"
#include "server/base/paths.h"
#include "text/hex.h"

namespace server {

namespace {

std::string derive(const std::string& password, const std::string& salt, int iterations) {
    return crypto::pbkdf2Sha256(password, salt, iterations, 32);
}

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = line.find(sep, start);
        parts.push_back(line.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

bool validName(const std::string& name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (const char c : name) {
        if (c == ':' || static_cast<unsigned char>(c) < 0x21 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

EditorList EditorList::load(const std::string& path) {
    std::ifstream in(pathFromUtf8(path));
    if (!in) {
        throw std::runtime_error("No se puede leer el archivo de editores " + path);
    }
    EditorList list;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto parts = split(line, ':');
        const auto salt = parts.size() == 5 ? text::fromHex(parts[3]) : std::nullopt;
        const auto hash = parts.size() == 5 ? text::fromHex(parts[4]) : std::nullopt;
        int iterations = 0;
        if (parts.size() == 5) {
            try {
                iterations = std::stoi(parts[2]);
            } catch (const std::exception&) {
                iterations = 0;
            }
        }
        if (parts.size() != 5 || !validName(parts[0]) || parts[1] != "pbkdf2-sha256" || !salt ||
            !hash || hash->size() != 32 || iterations < 1000) {
            throw std::runtime_error("Archivo de editores " + path + ", línea " +
                                     std::to_string(n) + ": formato no válido");
        }
        list.m_entries[parts[0]] = Entry{iterations, *salt, *hash};
    }
    list.m_path = path;
    return list;
}

EditorList EditorList::current() const {
    return m_path.empty() ? *this : load(m_path);
}

std::optional<std::string> EditorList::version(const std::string& name) const {
    const auto it = m_entries.find(name);
    if (it == m_entries.end()) {
        return std::nullopt;
    }
    // Keyed by the salt, which never leaves the file: the fingerprint, which travels inside
    // signed tokens, tells nothing that would help to test a guessed password.
    const std::string mac = crypto::hmacSha256(it->second.salt, it->second.hash);
    return text::toHex(mac.substr(0, 8));
}

bool EditorList::verify(const std::string& name, const std::string& password) const {
    const auto it = m_entries.find(name);
    // An unknown name costs a derivation too, so timing does not tell names apart.
    static const Entry dummy{kDefaultIterations, std::string(16, 's'), std::string(32, 'h')};
    const Entry& e = it != m_entries.end() ? it->second : dummy;
    const std::string got = derive(password, e.salt, e.iterations);
    const bool same = crypto::equalConstantTime(got.data(), e.hash.data(), got.size());
    return it != m_entries.end() && same;
}

void EditorList::addToFile(const std::string& path, const std::string& name,
                           const std::string& password, int iterations) {
    if (!validName(name)) {
        throw std::runtime_error(
            "Nombre de editor no válido: sin espacios ni ':', hasta 64 caracteres");
    }
    if (password.empty()) {
        throw std::runtime_error("La contraseña está vacía");
    }
    std::vector<std::string> kept;
    if (std::ifstream in(pathFromUtf8(path)); in) {
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(name + ":", 0) != 0) {
                kept.push_back(line);
            }
        }
    }
    std::string salt(16, '\0');
    if (!crypto::randomBytes(salt.data(), salt.size())) {
        throw std::runtime_error("No se pudo generar la sal de la contraseña");
    }
    kept.push_back(name + ":pbkdf2-sha256:" + std::to_string(iterations) + ":" + text::toHex(salt) +
                   ":" + text::toHex(derive(password, salt, iterations)));
    std::ostringstream text;
    for (const auto& l : kept) {
        text << l << '\n';
    }
    // A fresh file of our own beside the real one, then put in its place: a reader never sees half
    // a file, and the file keeps its owner-only permissions.
    const std::string data = text.str();
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char r[8];
        if (!crypto::randomBytes(r, sizeof r)) {
            break;
        }
        const std::string tmp =
            path + ".tmp-" + text::toHex(std::string(reinterpret_cast<const char*>(r), sizeof r));
        const NewFile made = writeNewPrivateFile(tmp, data);
        if (made == NewFile::AlreadyThere) {
            continue;
        }
        if (made == NewFile::Written) {
            try {
                replaceFile(tmp, path);
                return;
            } catch (const std::exception&) {
                removeFileQuietly(tmp);
            }
        }
        break;
    }
    throw std::runtime_error("No se puede escribir el archivo de editores " + path);
}

std::optional<std::pair<std::string, std::string>> parseBasicAuth(const std::string& header) {
    constexpr std::string_view scheme = "basic";
    if (header.size() <= scheme.size() || header.size() > 4096) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = header[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != scheme[i]) {
            return std::nullopt;
        }
    }
    std::size_t at = scheme.size();
    if (header[at] != ' ' && header[at] != '\t') {
        return std::nullopt;
    }
    while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) {
        ++at;
    }
    const std::string b64 = header.substr(at);
    // Whole groups of four, base64 letters only, and at most two '=' of padding at the end.
    const std::size_t pad = b64.size() - std::min(b64.size(), b64.find_last_not_of('=') + 1);
    if (b64.empty() || b64.size() % 4 != 0 || pad > 2 || pad == b64.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i + pad < b64.size(); ++i) {
        const char c = b64[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!letter) {
            return std::nullopt;
        }
    }
    // Checked above: whole groups of base64 letters, so every letter has a value.
    std::string decoded;
    decoded.reserve(b64.size() / 4 * 3);
    const auto value = [](char c) -> unsigned {
        if (c >= 'A' && c <= 'Z') {
            return static_cast<unsigned>(c - 'A');
        }
        if (c >= 'a' && c <= 'z') {
            return static_cast<unsigned>(c - 'a' + 26);
        }
        if (c >= '0' && c <= '9') {
            return static_cast<unsigned>(c - '0' + 52);
        }
        return c == '+' ? 62U : 63U;
    };
    unsigned bits = 0;
    int held = 0;
    for (std::size_t i = 0; i + pad < b64.size(); ++i) {
        bits = (bits << 6) | value(b64[i]);
        held += 6;
        if (held >= 8) {
            held -= 8;
            decoded += static_cast<char>((bits >> held) & 0xff);
        }
    }
    const auto colon = decoded.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return std::make_pair(decoded.substr(0, colon), decoded.substr(colon + 1));
}

LoginGuard::LoginGuard(int freeFailures, std::chrono::seconds maxWait, Clock clock)
    : m_free(std::max(1, freeFailures)), m_maxWait(maxWait), m_clock(std::move(clock)) {
    if (!m_clock) {
        m_clock = [] { return std::chrono::steady_clock::now(); };
    }
}

int LoginGuard::wait(const Table& table, const std::string& key,
                     std::chrono::steady_clock::time_point now) const {
    const auto it = table.find(key);
    if (it == table.end() || it->second.until <= now) {
        return 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.until - now);
    return static_cast<int>((left.count() + 999) / 1000);
}

int LoginGuard::waitSeconds(const std::string& address, const std::string& name) {
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    return std::max(wait(m_byAddress, address, now), wait(m_byName, name, now));
}

void LoginGuard::fail(Table& table, const std::string& key,
                      std::chrono::steady_clock::time_point now) {
    constexpr std::size_t kMaxRecords = 10000;
    if (table.size() >= kMaxRecords && table.find(key) == table.end()) {
        // Forget what is old first; a table still full of fresh failures drops the oldest.
        for (auto it = table.begin(); it != table.end();) {
            it = now - it->second.last > std::chrono::minutes(15) ? table.erase(it) : std::next(it);
        }
        if (table.size() >= kMaxRecords) {
            table.erase(std::min_element(
                table.begin(), table.end(),
                [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
        }
    }
    Record& r = table[key];
    if (now - r.last > std::chrono::minutes(15)) {
        r.failures = 0;  // an old streak is forgiven
    }
    ++r.failures;
    r.last = now;
    if (r.failures >= m_free) {
        const int doublings = std::min(r.failures - m_free, 20);
        const auto delay =
            std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings), m_maxWait);
        r.until = now + delay;
    }
}

void LoginGuard::failed(const std::string& address, const std::string& name) {
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    fail(m_byAddress, address, now);
    fail(m_byName, name, now);
}

void LoginGuard::succeeded(const std::string& address, const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_byAddress.erase(address);
    m_byName.erase(name);
}

}  // namespace server
