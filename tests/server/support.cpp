#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "wire/codec.h"

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    const auto base = fs::temp_directory_path();
    for (;;) {
        m_path = base / ("tovenal-server-test-" + std::to_string(rd()));
        if (fs::create_directory(m_path)) {
            break;
        }
    }
}

TempDir::~TempDir() {
    for (auto it = m_atEnd.rbegin(); it != m_atEnd.rend(); ++it) {
        (*it)();
    }
    std::error_code ec;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

bool onPostgres() {
    return std::getenv("TOVENAL_PG_HOST") != nullptr;
}

namespace {

std::string pgAddress(const std::string& database) {
    const char* user = std::getenv("TOVENAL_PG_USER");
    return "postgresql:///" + database + "?host=" + std::getenv("TOVENAL_PG_HOST") +
           "&port=" + std::getenv("TOVENAL_PG_PORT") + "&user=" + (user ? user : "tovenal");
}

}  // namespace

std::string bundledDb() {
    if (onPostgres()) {
        return pgAddress("tovenal_lectura");
    }
    const char* p = std::getenv("TOVENAL_DB_FILE");
    return p != nullptr ? p : "data/tovenal.db";
}

std::string copyOfBundledDb(const TempDir& dir) {
    if (onPostgres()) {
        // Test programs run in parallel on one cluster: a random name keeps them apart.
        const std::string name = "prueba_" + std::to_string(std::random_device{}());
        const std::string admin = pgAddress("postgres");
        server::Connection(admin, false).exec("CREATE DATABASE " + name + " TEMPLATE tovenal");
        dir.atEnd([admin, name] {
            try {
                server::Connection(admin, false)
                    .exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
            } catch (const std::exception&) {
                // The cluster goes with the run anyway.
            }
        });
        return pgAddress(name);
    }
    const std::string out = dir.file("tovenal.db");
    fs::copy_file(bundledDb(), out, fs::copy_options::overwrite_existing);
    return out;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string typeId(server::Connection& db, const std::string& typeName, const std::string& system,
                   const std::string& edition) {
    auto s = db.prepare(
        "SELECT T.ID_TIPO FROM TIPO T JOIN SISTEMA S ON S.ID_SISTEMA = T.ID_SISTEMA JOIN CULTIVO "
        "C ON C.ID_CULTIVO = T.ID_CULTIVO WHERE T.NOMBRE = ? AND S.NOMBRE = ? AND C.EDICION = ?");
    s.bind(1, typeName).bind(2, system).bind(3, edition);
    EXPECT_TRUE(s.step()) << typeName << " / " << system;
    return s.text(0);
}

LiveServer::LiveServer(ServerOptions o) {
    const std::string path = o.dbPath.empty() ? copyOfBundledDb(m_dir) : o.dbPath;
    m_dbPath = path;
    m_db = std::make_unique<server::Database>(path);
    if (!o.editorsFrom.empty()) {
        std::filesystem::copy_file(o.editorsFrom, m_dir.file("editores"));
        m_editors = server::EditorList::load(m_dir.file("editores"));
    } else if (!o.editorName.empty()) {
        const std::string file = m_dir.file("editores");
        server::EditorList::addToFile(file, o.editorName, o.editorPassword, o.editorIterations);
        m_editors = server::EditorList::load(file);
    }
    m_sessions = std::make_unique<server::SessionStore>(o.sessionIdle, o.maxSessions, o.clock);
    if (!o.signingKey.empty()) {
        m_sessions->useSigningKey(o.signingKey);
    }
    server::ServiceOptions so;
    const server::CivilDate today = o.today;
    so.today = [today] { return today; };
    m_service = std::make_unique<server::Service>(*m_db, *m_sessions, &m_editors, so);
    m_log = std::make_unique<std::ostringstream>();
    m_http = std::make_unique<server::HttpServer>(*m_service, o.http, m_log.get());
    m_port = m_http->bind(m_host, 0);
    m_thread = std::thread([this] { m_http->run(); });
}

LiveServer::~LiveServer() {
    m_http->stop();
    m_thread.join();
}

std::string LiveServer::log() const {
    return m_log->str();
}

std::unique_ptr<httplib::Client> LiveServer::client() const {
    auto c = std::make_unique<httplib::Client>(m_host, m_port);
    c->set_tcp_nodelay(true);
    c->set_connection_timeout(5, 0);
    c->set_read_timeout(30, 0);
    c->set_write_timeout(30, 0);
    c->set_keep_alive(true);
    return c;
}

Answer send(httplib::Client& c, const std::string& method, const std::string& path,
            const std::string& body, const httplib::Headers& headers) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = headers;
    req.set_header("Accept", "application/json");
    if (!body.empty()) {
        req.body = body;
        req.set_header("Content-Type", "text/plain;charset=UTF-8");
    }
    Answer a;
    auto res = c.send(req);
    if (!res) {
        ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(res.error());
        return a;
    }
    a.status = res->status;
    a.raw = res->body;
    a.pragma = res->get_header_value("Pragma");
    a.body = nlohmann::json::parse(res->body, nullptr, false);
    EXPECT_FALSE(a.body.is_discarded()) << "not JSON: " << res->body.substr(0, 200);
    return a;
}

nlohmann::json connectSettings(const std::string& edition, int port) {
    return nlohmann::json{{"DriverName", "Datasnap"},
                          {"CommunicationProtocol", "http"},
                          {"HostName", "127.0.0.1"},
                          {"Port", std::to_string(port)},
                          {"DatasnapContext", "datasnap/"},
                          {"Filters", "{}"},
                          {"DSProxyPort", "211"},
                          {"DSProxyHost", ""},
                          {"DSAuthenticationUser", ""},
                          {"DSAuthenticationPassword", ""},
                          {"DSAuthenticationScheme", ""},
                          {"LoginPrompt", "False"},
                          {"ServerConnection", "TsmModulo.GetConnection" + edition}};
}

std::string connect(httplib::Client& c, const std::string& edition, int port,
                    const httplib::Headers& extra) {
    const Answer a = send(c, "POST", "/datasnap/rest/DSAdmin/%22Connect%22/",
                          connectSettings(edition, port).dump(), extra);
    EXPECT_EQ(a.status, 200) << a.raw;
    const auto id = wire::sessionFromPragma(a.pragma);
    EXPECT_TRUE(id.has_value()) << a.pragma;
    return id.value_or("");
}

httplib::Headers sessionHeader(const std::string& session) {
    return {{"Pragma", wire::sessionRequestPragma(session)}};
}

std::string planPath(const std::string& idTipo, const std::string& idEstacion,
                     const std::string& fecha, const std::string& ha, const std::string& humedad) {
    return wire::methodPath("datasnap/", "TsmModulo", "GetPlan",
                            {idTipo, idEstacion, fecha, ha, humedad});
}

}  // namespace testsupport
