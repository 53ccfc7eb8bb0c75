#pragma once
// The server's request handling without sockets: a request's method, target, headers and body in,
// the status, body and session header out. The HTTP front and the fuzz target both drive it.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/base/calendar.h"
#include "server/service/editors.h"
#include "server/service/sessions.h"
#include "server/store/database.h"
#include "values/value.h"

namespace server {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // the raw request target: percent-encoded path and optional query
    std::string pragma;  // the Pragma header
    std::string authorization;
    std::string body;
    std::string peer;       // the client's address, for per-address limits
    bool loopback = false;  // the client is on this machine
    bool secure = false;    // the request came over TLS
};

struct Response {
    int status = 200;
    std::string body;
    std::string pragma;      // the session header of the answer, if any
    std::string sessionTag;  // the session for the log, redacted
};

struct ServiceOptions {
    std::function<CivilDate()> today;  // the server's date; the system clock when empty
    std::size_t maxSegment = 4096;     // longest path segment, bytes
    int maxJsonDepth = 64;             // deepest nesting of a request body
};

struct Call;  // a resolved method call (service.cpp)
struct PlanParams;

class Service {
public:
    Service(Database& db, SessionStore& sessions, const EditorList* editors,
            ServiceOptions options = {});

    // Never raises: every failure becomes an error answer. Safe to call from several threads.
    Response handle(const Request& request);
    // Where the front runs a request. Inline on the event loop that read it: what answers in
    // microseconds. Heavy: a write (it waits for the database's lock) or a large body to parse.
    // Credentials: a connect with a password to derive, on purpose slow, in a pool of its own so
    // that nothing else waits behind a flood of them.
    enum class Work { Inline, Heavy, Credentials };
    static Work workOf(const Request& request);
    // Where this service runs the request: as workOf says, and off the loops (Heavy) whatever
    // would wait on the store on the way: on a store that answers over the network
    // (PostgreSQL) the catalogues, the scenarios' list and a plan whose generation, station or
    // scenario is not in memory yet; on any store the close of a session that may be recorded
    // as closed in it (a write). A request on a loop then never waits for the store.
    Work placeOf(const Request& request);

private:
    // The methods the protocol knows, by class and name (service.cpp).
    struct RouteTable;
    static const RouteTable& routes();

    Response route(const Request& request);
    Response connect(const Request& request);
    Response closeSession(const Request& request);
    Response getRecords(const Request& request, const Call& call);
    Response applyUpdates(const Request& request, const Call& call);
    // GetPlan and GetBalance: the same five parameters, sessions and failures; their scenario
    // forms add the scenario's key as a sixth.
    // The method writes the whole answer text ({"result":[...]}).
    using PlanMethod = std::string (*)(Connection&, const PlanParams&, const std::string&,
                                       CivilDate, const std::string*);
    Response getPlan(const Request& request, const Call& call, PlanMethod method,
                     bool withScenario = false);
    Response getScenarios(const Request& request, const Call& call);
    std::shared_ptr<const Session> requireSession(const Request& request, Response& out);
    // The editor of the credentials, checked; empty without credentials. version receives the
    // version of the editor's entry.
    std::string checkEditor(const Request& request, std::string& version);
    // Refuses a write by a session without the editor's right, by an editor no longer listed or
    // with another password since, or by a closed session (the store's record).
    void checkWriter(const Session& s);
    EditorList currentEditors() const;

    struct Edition {
        std::string name;
        std::string product;
        std::string productJson;  // the product name as a JSON string, for the connect answer
    };

    Database& m_db;
    SessionStore& m_sessions;
    const EditorList* m_editors;
    ServiceOptions m_options;
    std::vector<Edition> m_editions;  // read once: connects do not touch the database
    std::string m_editionNames;       // for the message naming the known editions
    LoginGuard m_logins;
    bool m_revocations = false;  // the store has the table of closed editors' sessions

    // Whole catalogues as answered (Count -1, what clients ask) by provider and edition, and the
    // scenarios' list, for the database generation they were read in: every client fetches the
    // same ones, and on PostgreSQL each fetch was round trips to the store on the event loop.
    // kept() gives the text of that key for db's generation, made by `make` when there is none.
    std::string kept(Connection& db, std::pair<std::string, std::string> key,
                     const std::function<std::string()>& make);
    struct CachedRecords {
        std::uint64_t generation = 0;
        std::string body;
    };
    std::mutex m_recordsMutex;
    std::map<std::pair<std::string, std::string>, CachedRecords> m_records;
};

// Rows a delta may carry, its details counted: an answer lists at most one rejected row each.
inline constexpr std::size_t kMaxDeltaRows = 5000;

// The local date of the system clock.
CivilDate systemToday();

// A request target as the log may show it: the path with control bytes escaped and the query's
// values left out, cut to a sane length.
std::string loggablePath(const std::string& target);

}  // namespace server
