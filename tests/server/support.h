#pragma once
// Shared pieces of the server tests: temporary copies of the bundled database, an in-process
// server on a loopback port, and HTTP calls that speak the protocol.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/base/calendar.h"
#include "server/http/httpserver.h"
#include "server/service/editors.h"
#include "server/service/service.h"
#include "server/service/sessions.h"
#include "server/store/database.h"

namespace testsupport {

// A folder removed at the end of the test (with the PostgreSQL databases made for it).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    void atEnd(std::function<void()> f) const { m_atEnd.push_back(std::move(f)); }

private:
    std::filesystem::path m_path;
    mutable std::vector<std::function<void()>> m_atEnd;
};

// The suite's store: SQLite files, or a throwaway PostgreSQL cluster when TOVENAL_PG_HOST names
// one (tests/server/with-postgres.sh starts it and builds the bundled database into it).
bool onPostgres();

// The bundled database built from the seeds (TOVENAL_DB_FILE, or the cluster's read copy).
std::string bundledDb();
// A private, writable copy of it: a file in dir, or a database of its own in the cluster,
// dropped with dir.
std::string copyOfBundledDb(const TempDir& dir);

// Writes a text file.
void writeFile(const std::string& path, const std::string& text);

// The GUID of the first crop type whose name and system name match (UTF-8), from the database.
std::string typeId(server::Connection& db, const std::string& typeName, const std::string& system,
                   const std::string& edition);

// An in-process server on 127.0.0.1 with a free port, over a writable copy of the database.
struct ServerOptions {
    std::chrono::milliseconds sessionIdle = std::chrono::minutes(20);
    server::CivilDate today{2026, 6, 1};
    server::HttpOptions http{};
    std::string editorName;  // when set, one editor with this name and password
    std::string editorPassword;
    std::string dbPath;                 // when set, this database instead of a copy
    server::SessionStore::Clock clock;  // the sessions' clock; the steady clock when empty
    std::size_t maxSessions = 10000;
    int editorIterations = 1000;  // PBKDF2 rounds of the editor's entry
    std::string signingKey;       // when set, signed session tokens with this key
    std::string editorsFrom;      // when set, a copy of this editors file instead of a new one
};

class LiveServer {
public:
    explicit LiveServer(ServerOptions options = {});
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    int port() const { return m_port; }
    const std::string& host() const { return m_host; }
    server::Database& db() { return *m_db; }
    server::HttpServer& http() { return *m_http; }
    server::Service& service() { return *m_service; }
    std::string log() const;
    std::unique_ptr<httplib::Client> client() const;
    std::string editorsFile() const { return m_dir.file("editores"); }
    std::string dbPath() const { return m_dbPath; }

private:
    TempDir m_dir;
    std::string m_host = "127.0.0.1";
    std::unique_ptr<server::Database> m_db;
    server::EditorList m_editors;
    std::unique_ptr<server::SessionStore> m_sessions;
    std::unique_ptr<server::Service> m_service;
    std::unique_ptr<std::ostringstream> m_log;
    std::unique_ptr<server::HttpServer> m_http;
    std::thread m_thread;
    int m_port = 0;
    std::string m_dbPath;
};

struct Answer {
    int status = 0;
    nlohmann::json body;
    std::string raw;
    std::string pragma;
};

Answer send(httplib::Client& c, const std::string& method, const std::string& path,
            const std::string& body = {}, const httplib::Headers& headers = {});

// A raw TCP connection to 127.0.0.1:port for tests that speak bytes, not HTTP. `from` picks the
// loopback source address (127.0.0.0/8 is all this machine), so that thousands of connections can
// come from many addresses; a timeout above 0 bounds every send and receive. -1 when refused.
int openRawSocket(int port, int timeoutSeconds = 0, const std::string& from = "");
// The same on every system: bytes sent or received, 0 when the peer closed, below 0 on an error or
// a timeout. A peer that has gone is an error, never a signal that ends the test program.
long rawSend(int fd, const char* data, std::size_t size);
long rawRecv(int fd, char* buffer, std::size_t size);
void rawClose(int fd);

// The full settings list the client sends on connect, for an edition.
nlohmann::json connectSettings(const std::string& edition, int port);

// Connects and returns the session id (fails the test when the server refuses).
std::string connect(httplib::Client& c, const std::string& edition, int port,
                    const httplib::Headers& extra = {});

httplib::Headers sessionHeader(const std::string& session);

// GetPlan's path for the parameters as text.
std::string planPath(const std::string& idTipo, const std::string& idEstacion,
                     const std::string& fecha, const std::string& ha, const std::string& humedad);

}  // namespace testsupport
