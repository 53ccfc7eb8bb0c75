#pragma once
// The server's request handling without sockets: a request's method, target, headers and body in,
// the status, body and session header out. The HTTP front and the fuzz target both drive it.

#include <functional>
#include <string>
#include <vector>

#include "data/value.h"
#include "server/base/calendar.h"
#include "server/service/editors.h"
#include "server/service/sessions.h"
#include "server/store/database.h"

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
    // True for requests that may take long on purpose (a password to check), which the front
    // runs away from the threads that serve the other connections.
    static bool slow(const Request& request) { return !request.authorization.empty(); }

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
    Session requireSession(const Request& request, Response& out);
    std::string checkEditor(const Request& request);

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
};

// The local date of the system clock.
CivilDate systemToday();

// A request target as the log may show it: the path with control bytes escaped and the query's
// values left out, cut to a sane length.
std::string loggablePath(const std::string& target);

}  // namespace server
