#include "server/service/service.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>

#include "formats/formats.h"
#include "server/base/system.h"
#include "server/plan/errors.h"
#include "server/plan/plancache.h"
#include "server/plan/planner.h"
#include "server/plan/scenarios.h"
#include "server/service/apply.h"
#include "server/store/catalog.h"
#include "wire/codec.h"
#include "wire/methods.h"

namespace server {

using nlohmann::json;

// A resolved method call: class, method name as DataSnap maps the verb, and the parameters, all
// views into the request's path (decoded) for the length of the call.
struct Call {
    // The path's segments from the fifth on.
    class Params {
    public:
        explicit Params(const wire::PathSegments& segs) : m_segs(segs) {}
        std::size_t size() const { return m_segs.size() - 4; }
        std::string_view operator[](std::size_t i) const { return m_segs[4 + i]; }

    private:
        const wire::PathSegments& m_segs;
    };
    std::string_view cls;
    std::string_view method;
    Params params;
};

namespace {

// The session is unknown or expired: 403 with {"SessionExpired": ...}.
class SessionGone : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Wrong credentials on connect: 401.
class Unauthorized : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The session may not do this (a write without the editor's right): 403 with {"error": ...},
// which the client shows as the server's message rather than as an expired session.
class Forbidden : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Too many failed logins from this address or for this editor: 429.
class TooManyAttempts : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Class and method names are looked up without case: clients spell them either way.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
    }
};

// Outside text inside a message: printable, and not too long.
std::string shownText(std::string_view s) {
    std::string out;
    for (const char c : s.substr(0, 80)) {
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    return s.size() > 80 ? out + "..." : out;
}

json parseBody(const Request& r, int maxDepth) {
    if (r.body.empty()) {
        throw BadRequest("Falta el cuerpo JSON de la petición");
    }
    if (!wire::nestingWithin(r.body, maxDepth)) {
        throw BadRequest("El cuerpo de la petición está anidado demasiado profundo");
    }
    json doc = json::parse(r.body, nullptr, false);
    if (doc.is_discarded()) {
        throw BadRequest("El cuerpo de la petición no es JSON válido");
    }
    return doc;
}

void expectParams(const Call& c, std::size_t n, std::string_view names) {
    if (c.params.size() != n) {
        throw BadRequest(std::string(c.method) + " espera " + std::to_string(n) + " parámetros (" +
                         std::string(names) + ") y recibió " + std::to_string(c.params.size()));
    }
}

// The declared method's inputs, named only in the message of a call that misses some.
void expectParams(const Call& c, const wire::ServerMethodDef& declared) {
    if (c.params.size() != declared.inputCount()) {
        expectParams(c, declared.inputCount(), declared.inputNames());
    }
}

int intParam(std::string_view text, const char* name) {
    try {
        return wire::parseInt(text);
    } catch (const wire::Error&) {
        throw BadRequest(std::string("El parámetro ") + name + " '" + shownText(text) +
                         "' no es un número entero");
    }
}

Response ok(const json& results) {
    Response r;
    r.body = wire::resultEnvelope(results);
    return r;
}

// A method's answer on a session: the result and the renewed session header.
Response answer(const Response& head, const json& results) {
    Response r = ok(results);
    r.pragma = head.pragma;
    r.sessionTag = head.sessionTag;
    return r;
}

const ProviderDesc& provider(std::string_view name) {
    const ProviderDesc* p = findProvider(std::string(name));
    if (p == nullptr) {
        throw NotFound("Proveedor desconocido: " + shownText(name));
    }
    return *p;
}

// The connect settings as the client writes them: one flat JSON object of plain ASCII strings
// without escapes. Read here without building a document, since every connect pays for it; the
// value of ServerConnection comes back (nothing inside when it is missing). Anything else, or
// anything unusual, returns nothing and goes to the full parser, which also words the errors.
std::optional<std::optional<std::string>> flatSettings(std::string_view body) {
    std::size_t i = 0;
    const auto blanks = [&] {
        while (i < body.size() &&
               (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) {
            ++i;
        }
    };
    const auto text = [&]() -> std::optional<std::string_view> {
        if (i >= body.size() || body[i] != '"') {
            return std::nullopt;
        }
        const std::size_t start = ++i;
        for (; i < body.size() && body[i] != '"'; ++i) {
            const auto c = static_cast<unsigned char>(body[i]);
            if (c < 0x20 || c >= 0x7f || c == '\\') {
                return std::nullopt;
            }
        }
        if (i >= body.size()) {
            return std::nullopt;
        }
        return body.substr(start, i++ - start);
    };
    std::optional<std::string> conn;
    blanks();
    if (i >= body.size() || body[i++] != '{') {
        return std::nullopt;
    }
    blanks();
    if (i < body.size() && body[i] == '}') {
        ++i;
    } else {
        for (;;) {
            const auto name = text();
            blanks();
            if (!name || i >= body.size() || body[i++] != ':') {
                return std::nullopt;
            }
            blanks();
            const auto value = text();
            if (!value) {
                return std::nullopt;
            }
            if (*name == "ServerConnection") {
                conn = std::string(*value);  // the last of repeated names counts, as in the parser
            }
            blanks();
            if (i >= body.size()) {
                return std::nullopt;
            }
            const char c = body[i++];
            if (c == '}') {
                break;
            }
            if (c != ',') {
                return std::nullopt;
            }
            blanks();
        }
    }
    blanks();
    if (i != body.size()) {
        return std::nullopt;
    }
    return conn;
}

// What a delta may hold: far more than anyone edits by hand, far less than 1 MiB could describe.
wire::TableLimits deltaLimits() {
    wire::TableLimits l;
    l.columns = 64;
    l.rows = kMaxDeltaRows;
    l.cells = kMaxDeltaRows * 64;
    return l;
}

constexpr std::size_t kMaxRejectedMessage = 400;

// At most `bytes` bytes of UTF-8 text, cut before a character, never inside one.
std::string cutUtf8(const std::string& s, std::size_t bytes) {
    if (s.size() <= bytes) {
        return s;
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
        --end;
    }
    return s.substr(0, end) + "...";
}

Response fail(int status, const std::string& message) {
    Response r;
    r.status = status;
    r.body = status == 403 ? wire::sessionExpiredEnvelope(message) : wire::errorEnvelope(message);
    return r;
}

}  // namespace

CivilDate systemToday() {
    const std::tm local = localTime(std::time(nullptr));
    return CivilDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string loggablePath(const std::string& target) {
    const auto q = target.find('?');
    std::string out;
    auto put = [&](char c) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u >= 0x7f || c == '"' || c == '\\') {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    };
    for (const char c : target.substr(0, q)) {
        put(c);
    }
    if (q != std::string::npos) {
        // Only the names of query parameters: their values may be anything.
        out += '?';
        std::size_t start = q + 1;
        while (start <= target.size()) {
            auto amp = target.find('&', start);
            if (amp == std::string::npos) {
                amp = target.size();
            }
            const auto item = target.substr(start, amp - start);
            for (const char c : item.substr(0, item.find('='))) {
                put(c);
            }
            if (amp < target.size()) {
                out += '&';
            }
            start = amp + 1;
        }
    }
    if (out.size() > 300) {
        out = out.substr(0, 300) + "...";
    }
    return out;
}

Service::Service(Database& db, SessionStore& sessions, const EditorList* editors,
                 ServiceOptions options)
    : m_db(db), m_sessions(sessions), m_editors(editors), m_options(std::move(options)) {
    if (!m_options.today) {
        m_options.today = systemToday;
    }
    auto conn = m_db.acquire();
    auto s = conn->prepare("SELECT NOMBRE, PRODUCTO FROM EDICION ORDER BY NOMBRE");
    while (s.step()) {
        m_editions.push_back(
            Edition{s.text(0), s.text(1),
                    json(s.text(1)).dump(-1, ' ', false, json::error_handler_t::replace)});
        m_editionNames += (m_editionNames.empty() ? "" : ", ") + s.text(0);
    }
    if (m_sessions.signedTokens() && !m_db.readOnly()) {
        // Closed editors' sessions, for every server that shares this store and the key.
        try {
            conn->exec(
                "CREATE TABLE IF NOT EXISTS SESION_CERRADA (CLAVE TEXT PRIMARY KEY, EXPIRA BIGINT "
                "NOT NULL)");
            m_revocations = true;
        } catch (const SqlError& e) {
            std::cerr << "tovenal-server: sin registro de sesiones cerradas en la base de datos ("
                      << e.what() << "): un cierre vale sólo en este servidor\n";
        }
    }
}

Service::Work Service::workOf(const Request& r) {
    if (r.body.size() > 4096) {
        return Work::Heavy;  // parsing it alone takes more than the loop should give
    }
    // The class and method as route() resolves them (percent-decoded, quotes taken off, the
    // verb's prefix put on), so that no spelling of a slow call runs on a loop.
    std::optional<wire::PathSegments> segs;
    try {
        segs.emplace(std::string_view(r.target).substr(0, r.target.find('?')));
    } catch (const wire::Error&) {
        return Work::Inline;  // refused at once
    }
    if (segs->size() < 4) {
        return Work::Inline;
    }
    const std::string_view m = (*segs)[3];
    const bool quoted = m.size() >= 2 && m.front() == '"' && m.back() == '"';
    const std::string_view method = quoted ? m.substr(1, m.size() - 2) : m;
    if (!quoted && r.method != "GET" && r.method != "HEAD") {
        return Work::Inline;  // a prefixed name: neither of the two below
    }
    if (!r.authorization.empty() && equalsNoCase((*segs)[2], "DSAdmin") &&
        equalsNoCase(method, "Connect")) {
        return Work::Credentials;
    }
    if (equalsNoCase((*segs)[2], "TsmModulo") && equalsNoCase(method, "AS_ApplyUpdates")) {
        return Work::Heavy;
    }
    return Work::Inline;
}

Response Service::handle(const Request& request) {
    try {
        return route(request);
    } catch (const BadRequest& e) {
        return fail(400, e.what());
    } catch (const wire::Error& e) {
        return fail(400, e.what());
    } catch (const Unauthorized& e) {
        return fail(401, e.what());
    } catch (const TooManyAttempts& e) {
        return fail(429, e.what());
    } catch (const SessionsFull& e) {
        return fail(503, e.what());
    } catch (const SessionGone& e) {
        return fail(403, e.what());
    } catch (const Forbidden& e) {
        Response out;
        out.status = 403;
        out.body = wire::errorEnvelope(e.what());
        return out;
    } catch (const NotFound& e) {
        return fail(404, e.what());
    } catch (const MethodError& e) {
        return fail(500, e.what());
    } catch (const SqlError& e) {
        // SQLite's text names tables and internals: it goes to the log, the client gets ours.
        std::cerr << "tovenal-server: error de SQLite: " << e.what() << '\n';
        return fail(500, e.code() == SQLITE_BUSY
                             ? "La base de datos del servidor está ocupada; intente de nuevo"
                             : "Error de la base de datos del servidor; el detalle está en el "
                               "registro del servidor");
    } catch (const std::exception& e) {
        std::cerr << "tovenal-server: error interno: " << e.what() << '\n';
        return fail(500, std::string("Error interno del servidor: ") + e.what());
    }
}

// The protocol's classes, each with its methods' handlers.
struct Service::RouteTable {
    using Handler = Response (*)(Service&, const Request&, const Call&);
    std::map<std::string, std::map<std::string, Handler, LessNoCase>, LessNoCase> classes;
};

Service::Work Service::placeOf(const Request& r) {
    const Work work = workOf(r);
    if (work != Work::Inline) {
        return work;
    }
    const bool remote = m_db.remote();
    const bool closesRecorded = m_revocations && m_sessions.signedTokens();
    if (!remote && !closesRecorded) {
        return work;
    }
    std::optional<wire::PathSegments> segs;
    try {
        segs.emplace(std::string_view(r.target).substr(0, r.target.find('?')));
    } catch (const wire::Error&) {
        return Work::Inline;  // refused at once
    }
    const wire::PathSegments& s = *segs;
    if (s.size() == 3 && equalsNoCase(s[2], "CloseSession")) {
        return closesRecorded ? Work::Heavy : work;
    }
    if (!remote || s.size() < 4 || !equalsNoCase(s[2], "TsmModulo")) {
        return work;  // DSAdmin's methods without credentials read only memory
    }
    const std::string_view m = s[3];
    const bool quoted = m.size() >= 2 && m.front() == '"' && m.back() == '"';
    const std::string_view method = quoted ? m.substr(1, m.size() - 2) : m;
    const auto is = [&](const wire::ServerMethodDef& d) { return equalsNoCase(method, d.name); };
    const bool scenario = is(wire::getPlanScenarioMethod()) || is(wire::getBalanceScenarioMethod());
    if (!scenario && !is(wire::getPlanMethod()) && !is(wire::getBalanceMethod())) {
        // Every other method reads or writes the store (an unknown one is refused at once, but
        // telling it apart here would repeat the routing).
        return Work::Heavy;
    }
    // A plan: on a loop only when the generation is the one the listener last heard of and the
    // station's weather (and the scenario's setup) is already in memory; anything else, even a
    // malformed station, goes off the loops, where it is answered as it would be here.
    const std::size_t stationAt = 5, scenarioAt = 9;
    if (!m_db.toldOfChanges() || s.size() <= (scenario ? scenarioAt : stationAt)) {
        return Work::Heavy;
    }
    int station = 0;
    const std::string_view id = s[stationAt];
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), station);
    if (ec != std::errc() || end != id.data() + id.size()) {
        return Work::Heavy;
    }
    const PlanCache& cache = m_db.attachment<PlanCache>();
    return cache.ready(m_db.currentGeneration(), station,
                       scenario ? s[scenarioAt] : std::string_view())
               ? Work::Inline
               : Work::Heavy;
}

const Service::RouteTable& Service::routes() {
    static const RouteTable table{{
        {"DSAdmin",
         {
             {"Connect", [](Service& s, const Request& r, const Call&) { return s.connect(r); }},
             {"GetPlatformName",
              [](Service&, const Request&, const Call&) { return ok(json::array({"Linux"})); }},
         }},
        {"TsmModulo",
         {
             {"AS_GetRecords",
              [](Service& s, const Request& r, const Call& c) { return s.getRecords(r, c); }},
             {"AS_ApplyUpdates",
              [](Service& s, const Request& r, const Call& c) { return s.applyUpdates(r, c); }},
             {wire::getPlanMethod().name,
              [](Service& s, const Request& r, const Call& c) {
                  return s.getPlan(r, c, server::planAnswer);
              }},
             {wire::getBalanceMethod().name,
              [](Service& s, const Request& r, const Call& c) {
                  return s.getPlan(r, c, server::balanceAnswer);
              }},
             // The scenario's key travels as a sixth parameter: GetPlan keeps its five.
             {wire::getPlanScenarioMethod().name,
              [](Service& s, const Request& r, const Call& c) {
                  return s.getPlan(r, c, server::planAnswer, true);
              }},
             {wire::getBalanceScenarioMethod().name,
              [](Service& s, const Request& r, const Call& c) {
                  return s.getPlan(r, c, server::balanceAnswer, true);
              }},
             {wire::getScenariosMethod().name,
              [](Service& s, const Request& r, const Call& c) { return s.getScenarios(r, c); }},
         }},
    }};
    return table;
}

Response Service::route(const Request& r) {
    const std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
    std::optional<wire::PathSegments> parsed;
    try {
        parsed.emplace(path);
    } catch (const wire::Error&) {
        throw BadRequest("La ruta de la petición está mal codificada");
    }
    const wire::PathSegments& segs = *parsed;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (segs[i].size() > m_options.maxSegment) {
            throw BadRequest("Un segmento de la ruta excede " +
                             std::to_string(m_options.maxSegment) + " bytes");
        }
    }
    if (segs.size() < 3 || segs[0] != "datasnap" || segs[1] != "rest") {
        throw NotFound("Ruta desconocida: " + loggablePath(std::string(path)));
    }
    if (segs.size() == 3 && equalsNoCase(segs[2], "CloseSession")) {
        return closeSession(r);
    }
    if (segs.size() < 4 || segs[3].empty()) {
        throw NotFound("Falta el método en la ruta " + loggablePath(std::string(path)));
    }
    const std::string_view m = segs[3];
    const bool quoted = m.size() >= 2 && m.front() == '"' && m.back() == '"';
    const std::string_view name = quoted ? m.substr(1, m.size() - 2) : m;
    // REST mapping of verbs: GET calls the method, the others a prefixed name, unless quoted.
    std::string_view prefix;
    if (!quoted && r.method == "POST")
        prefix = "update";
    if (!quoted && r.method == "PUT")
        prefix = "accept";
    if (!quoted && r.method == "DELETE")
        prefix = "cancel";
    std::string prefixed;
    if (!prefix.empty()) {
        prefixed.reserve(prefix.size() + name.size());
        prefixed.append(prefix).append(name);
    }
    const Call call{segs[2], prefix.empty() ? name : std::string_view(prefixed),
                    Call::Params(segs)};

    const auto& classes = routes().classes;
    const auto cls = classes.find(call.cls);
    if (cls == classes.end()) {
        throw NotFound("Clase desconocida: " + shownText(call.cls));
    }
    if (const auto method = cls->second.find(call.method); method != cls->second.end()) {
        return method->second(*this, r, call);
    }
    std::string hint;
    if (!prefix.empty()) {
        hint = " (para llamar a un método por su nombre con " + r.method +
               ", escríbalo entre comillas: %22" + shownText(m) + "%22)";
    }
    throw NotFound("Método desconocido: " + shownText(call.cls) + "." + shownText(call.method) +
                   hint);
}

std::shared_ptr<const Session> Service::requireSession(const Request& r, Response& out) {
    const auto id = wire::sessionIn(r.pragma);
    if (!id) {
        throw SessionGone(
            "La petición no trae sesión (encabezado Pragma dssession); conéctese de nuevo");
    }
    out.sessionTag = SessionStore::redact(*id);
    auto s = m_sessions.touch(*id);
    if (!s) {
        throw SessionGone("La sesión no existe o caducó; conéctese de nuevo");
    }
    out.pragma = wire::sessionPragma(s->id, m_sessions.idle().count());
    return s;
}

Response Service::connect(const Request& r) {
    std::string conn;
    if (const auto fast = flatSettings(r.body)) {
        if (!*fast) {
            throw MethodError("Falta la configuración \"ServerConnection\" de la conexión");
        }
        conn = **fast;
    } else {
        const json settings = parseBody(r, m_options.maxJsonDepth);
        if (!settings.is_object()) {
            throw BadRequest("La configuración de la conexión debe ser un objeto JSON");
        }
        for (const auto& [name, value] : settings.items()) {
            if (!value.is_string()) {
                throw BadRequest("El valor de la configuración " + shownText(name) +
                                 " debe ser texto");
            }
        }
        const auto it = settings.find("ServerConnection");
        if (it == settings.end()) {
            throw MethodError("Falta la configuración \"ServerConnection\" de la conexión");
        }
        conn = it->get<std::string>();
    }
    constexpr std::string_view prefix = "TsmModulo.GetConnection";
    if (conn.size() < prefix.size() || !equalsNoCase(conn.substr(0, prefix.size()), prefix)) {
        throw MethodError("La configuración ServerConnection \"" + shownText(conn) +
                          "\" no tiene la forma TsmModulo.GetConnection<edición>");
    }
    const std::string wanted = conn.substr(prefix.size());
    const Edition* edition = nullptr;
    for (const auto& e : m_editions) {
        if (equalsNoCase(e.name, wanted)) {
            edition = &e;
        }
    }
    if (edition == nullptr) {
        throw MethodError("La edición \"" + shownText(wanted) + "\" no existe en este servidor (" +
                          m_editionNames + ")");
    }
    std::string version;
    const std::string editor = checkEditor(r, version);
    const Session s = m_sessions.create(edition->name, editor, r.peer, version);
    // {"result":[handle,"product",2]} as the envelope writer would put it, without a document.
    Response out;
    out.body.reserve(32 + edition->productJson.size());
    out.body += "{\"result\":[";
    out.body += std::to_string(s.handle);
    out.body += ',';
    out.body += edition->productJson;
    out.body += ",2]}";
    out.pragma = wire::sessionPragma(s.id, m_sessions.idle().count());
    out.sessionTag = SessionStore::redact(s.id);
    return out;
}

// The editor named by the request's credentials, checked; empty for a request without them.
std::string Service::checkEditor(const Request& r, std::string& version) {
    if (r.authorization.empty()) {
        return {};
    }
    if (!r.secure && !r.loopback) {
        // A password in the clear over the network: refused before it is even looked at.
        throw Unauthorized(
            "Las credenciales de editor sólo se aceptan por HTTPS (o desde el mismo equipo del "
            "servidor)");
    }
    const auto creds = parseBasicAuth(r.authorization);
    if (!creds) {
        throw Unauthorized("Credenciales no admitidas: se espera Authorization: Basic");
    }
    const EditorList editors = currentEditors();
    if (editors.empty()) {
        throw Unauthorized("Este servidor no tiene editores de catálogos configurados");
    }
    if (const int wait = m_logins.waitSeconds(r.peer, creds->first); wait > 0) {
        throw TooManyAttempts("Demasiados intentos fallidos de editor; espere " +
                              std::to_string(wait) + " s antes de intentar de nuevo");
    }
    if (!editors.verify(creds->first, creds->second)) {
        m_logins.failed(r.peer, creds->first);
        throw Unauthorized("Usuario o contraseña de editor no válidos");
    }
    m_logins.succeeded(r.peer, creds->first);
    version = editors.version(creds->first).value_or(std::string());
    return creds->first;
}

EditorList Service::currentEditors() const {
    if (m_editors == nullptr) {
        return {};
    }
    try {
        return m_editors->current();
    } catch (const std::exception& e) {
        // The file's path and line go to the log only.
        std::cerr << "tovenal-server: " << e.what() << '\n';
        throw MethodError(
            "El servidor no pudo leer su lista de editores; el detalle está en el registro del "
            "servidor");
    }
}

void Service::checkWriter(const Session& s) {
    if (s.editor.empty()) {
        throw Forbidden(
            "Los catálogos son de sólo lectura para esta sesión: conéctese como editor de "
            "catálogos para modificarlos");
    }
    const auto now = currentEditors().version(s.editor);
    if (!now || *now != s.editorVersion) {
        throw Forbidden("El editor " + shownText(s.editor) +
                        " ya no figura en la lista de editores del servidor, o su contraseña "
                        "cambió: conéctese de nuevo");
    }
    if (m_revocations && m_sessions.signedTokens()) {
        auto db = m_db.acquire();
        auto q = db->prepare("SELECT 1 FROM SESION_CERRADA WHERE CLAVE = ?");
        q.bind(1, SessionStore::revocationKey(s));
        if (q.step()) {
            throw SessionGone("La sesión se cerró; conéctese de nuevo");
        }
    }
}

Response Service::closeSession(const Request& r) {
    Response out;
    const auto id = wire::sessionIn(r.pragma);
    const auto live = id ? m_sessions.touch(*id) : nullptr;
    if (!live || !m_sessions.close(*id)) {
        throw SessionGone("La sesión no existe o caducó");
    }
    if (!live->editor.empty() && m_revocations && m_sessions.signedTokens()) {
        // A signed editor's session would be taken again by the other servers and by this one
        // after a restart: the store, which they all share, keeps that it was closed.
        try {
            auto db = m_db.acquire();
            const std::int64_t now = SessionStore::wallNowMs();
            db->prepare("DELETE FROM SESION_CERRADA WHERE EXPIRA <= ?").bind(1, now).run();
            db->prepare("INSERT INTO SESION_CERRADA (CLAVE, EXPIRA) VALUES (?, ?)")
                .bind(1, SessionStore::revocationKey(*live))
                .bind(2, m_sessions.expiresFromNow())
                .run();
        } catch (const SqlError& e) {
            std::cerr << "tovenal-server: no se pudo guardar el cierre de una sesión de editor: "
                      << e.what() << '\n';
        }
    }
    out = ok(json::array({true}));
    out.sessionTag = SessionStore::redact(*id);
    return out;
}

Response Service::getRecords(const Request& r, const Call& call) {
    Response head;
    const auto session = requireSession(r, head);
    const Session& s = *session;
    expectParams(call, 3, "ProviderName, Count, Options");
    const int count = intParam(call.params[1], "Count");
    intParam(call.params[2], "Options");
    const ProviderDesc& p = provider(call.params[0]);
    if (count < -1) {
        throw BadRequest("Count debe ser -1 (todos) o un número de registros");
    }
    const auto text = [](const values::Packet& packet) {
        return wire::resultEnvelope(
            json::array({static_cast<int>(packet.rows.size()), wire::encodeTable(packet)}));
    };
    Response out;
    out.pragma = head.pragma;
    out.sessionTag = head.sessionTag;
    auto db = m_db.acquire();
    if (count != -1) {
        out.body = text(server::getRecords(*db, p, s.edition, count));
        return out;
    }
    out.body = kept(*db, {p.name, s.edition},
                    [&] { return text(server::getRecords(*db, p, s.edition, count)); });
    return out;
}

std::string Service::kept(Connection& db, std::pair<std::string, std::string> key,
                          const std::function<std::string()>& make) {
    const std::uint64_t generation = db.generation();
    {
        std::lock_guard lock(m_recordsMutex);
        if (const auto it = m_records.find(key);
            it != m_records.end() && it->second.generation == generation) {
            return it->second.body;
        }
    }
    std::string body = make();
    std::lock_guard lock(m_recordsMutex);
    CachedRecords& k = m_records[std::move(key)];
    if (k.generation <= generation) {  // generations only grow: keep the newer text
        k = CachedRecords{generation, body};
    }
    return body;
}

Response Service::applyUpdates(const Request& r, const Call& call) {
    Response head;
    const auto session = requireSession(r, head);
    const Session& s = *session;
    // Rights first: nothing of the body is read for a session that may not write.
    checkWriter(s);
    expectParams(call, 2, "ProviderName, MaxErrors");
    const int maxErrors = intParam(call.params[1], "MaxErrors");
    const ProviderDesc& p = provider(call.params[0]);
    json body = parseBody(r, m_options.maxJsonDepth);
    if (body.is_object() && body.contains("_parameters")) {
        const auto& list = body["_parameters"];
        if (!list.is_array() || list.size() != 1) {
            throw BadRequest("AS_ApplyUpdates espera un solo parámetro en el cuerpo: el delta");
        }
        json first = list[0];
        body = std::move(first);
    }
    values::Packet delta;
    try {
        delta = wire::decodeDelta(body, deltaLimits());
    } catch (const wire::Error& e) {
        // The codec words its messages for the client reading an answer; say it of the request.
        std::string what = e.what();
        const std::string prefix = "Respuesta no válida del protocolo: ";
        if (what.rfind(prefix, 0) == 0) {
            what.erase(0, prefix.size());
        }
        throw BadRequest("El delta de " + std::string(call.params[0]) + " no es válido: " + what);
    }
    values::ApplyResult result;
    {
        auto db = m_db.acquire();
        result = server::applyUpdates(*db, p, delta, maxErrors,
                                      ApplyRights{s.edition, !s.editor.empty(), m_db.readOnly()});
    }
    // The answer grows with the delta: its rows are bounded above, and each message here, so that
    // a request cannot make an answer many times its own size.
    for (auto& row : result.rejected) {
        row.message = cutUtf8(row.message, kMaxRejectedMessage);
    }
    return answer(head, json::array({result.errorCount, wire::encodeRejected(result.rejected)}));
}

Response Service::getPlan(const Request& r, const Call& call, PlanMethod method,
                          bool withScenario) {
    Response head;
    const auto session = requireSession(r, head);
    const Session& s = *session;
    const wire::ServerMethodDef& declared =
        withScenario ? wire::getPlanScenarioMethod() : wire::getPlanMethod();
    expectParams(call, declared);
    const PlanParams params{std::string(call.params[0]), std::string(call.params[1]),
                            std::string(call.params[2]), std::string(call.params[3]),
                            std::string(call.params[4])};
    const std::string scenario = withScenario ? std::string(call.params[5]) : std::string();
    Response out;
    {
        auto db = m_db.acquire();
        out.body =
            method(*db, params, s.edition, m_options.today(), withScenario ? &scenario : nullptr);
    }
    out.pragma = head.pragma;
    out.sessionTag = head.sessionTag;
    return out;
}

Response Service::getScenarios(const Request& r, const Call& call) {
    Response head;
    requireSession(r, head);
    expectParams(call, 0, "ninguno");
    Response out;
    out.pragma = head.pragma;
    out.sessionTag = head.sessionTag;
    auto db = m_db.acquire();
    out.body = kept(*db, {"GetEscenarios", {}}, [&] {
        return wire::resultEnvelope(json::array({wire::encodeTable(scenarioCatalogue(*db))}));
    });
    return out;
}

}  // namespace server
