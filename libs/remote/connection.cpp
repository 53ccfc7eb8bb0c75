#include "remote/connection.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <mutex>

#include "remote/answer.h"
#include "wire/codec.h"

namespace remote {

namespace {

std::mutex g_defaultsMutex;
Timeouts g_defaults;

bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

// Ends the settings' context with one "/" and starts it with none: "datasnap/".
std::string normalisedContext(std::string context) {
    while (!context.empty() && context.front() == '/') {
        context.erase(context.begin());
    }
    if (!context.empty() && context.back() != '/') {
        context += '/';
    }
    return context;
}

}  // namespace

struct Connection::Op {
    explicit Op(Connection* connection) : handle(std::make_shared<Call>()) {
        handle->m_connection = connection;
    }
    enum class Kind { Open, Call, Close };
    Kind kind = Kind::Call;
    std::string path;
    std::optional<std::string> body;
    Done done;
    std::function<void()> closed;
    std::shared_ptr<Call> handle;
    bool renewed = false;
};

void Connection::Call::cancel() {
    if (!m_ended && m_connection != nullptr) {
        m_connection->cancel(*this);
    }
}

Timeouts Connection::defaultTimeouts() {
    const std::lock_guard lock(g_defaultsMutex);
    return g_defaults;
}

void Connection::setDefaultTimeouts(const Timeouts& timeouts) {
    const std::lock_guard lock(g_defaultsMutex);
    g_defaults = timeouts;
}

Connection::Connection(QObject* parent)
    : QObject(parent),
      m_params{{"DriverName", "Datasnap"},
               {"HostName", "localhost"},
               {"Port", "8080"},
               {"CommunicationProtocol", "http"},
               {"DatasnapContext", "datasnap/"},
               {"Filters", "{}"},
               {"DSProxyHost", ""},
               {"DSProxyPort", "211"},
               {"DSAuthenticationScheme", ""},
               {"ServerConnection", ""}},
      m_timeouts(defaultTimeouts()) {}

Connection::~Connection() {
    for (const auto& op : m_queue) {
        op->handle->m_ended = true;
    }
    if (m_current) {
        m_current->handle->m_ended = true;
    }
    if (m_transport != nullptr) {
        m_transport->abort();
    }
}

std::string Connection::param(std::string_view name) const {
    for (const auto& p : m_params) {
        if (sameName(p.name, name)) {
            return p.value;
        }
    }
    return {};
}

void Connection::setParam(std::string_view name, std::string value) {
    for (auto& p : m_params) {
        if (sameName(p.name, name)) {
            p.value = std::move(value);
            return;
        }
    }
    m_params.push_back({std::string(name), std::move(value)});
}

void Connection::setTimeouts(const Timeouts& timeouts) {
    m_timeouts = timeouts;
}

std::string Connection::context() const {
    return normalisedContext(param("DatasnapContext"));
}

Connection::CallHandle Connection::open(Opened done) {
    auto op = std::make_shared<Op>(this);
    op->kind = Op::Kind::Open;
    op->done = [done = std::move(done)](const nlohmann::json&, const std::exception_ptr& failure) {
        if (done) {
            done(failure);
        }
    };
    CallHandle handle = op->handle;
    enqueue(std::move(op));
    return handle;
}

Connection::CallHandle Connection::call(std::string_view cls, std::string_view method,
                                        const std::vector<std::string>& params,
                                        std::optional<std::string> body, Done done) {
    auto op = std::make_shared<Op>(this);
    op->path = wire::methodPath(context(), cls, method, params, body.has_value());
    op->body = std::move(body);
    op->done = std::move(done);
    CallHandle handle = op->handle;
    enqueue(std::move(op));
    return handle;
}

void Connection::close(std::function<void()> done) {
    // What still waits would only hold the way out.
    for (const auto& op : m_queue) {
        op->handle->m_ended = true;
    }
    m_queue.clear();
    auto op = std::make_shared<Op>(this);
    op->kind = Op::Kind::Close;
    op->closed = std::move(done);
    enqueue(std::move(op));
}

void Connection::enqueue(std::shared_ptr<Op> op) {
    m_queue.push_back(std::move(op));
    // From the event loop, so that no callback runs inside the call that asked.
    QMetaObject::invokeMethod(this, &Connection::pump, Qt::QueuedConnection);
}

void Connection::cancel(Call& call) {
    call.m_ended = true;
    if (m_current && m_current->handle.get() == &call) {
        // Its answer may still come: the connection goes with it. A session half-opened is
        // opened again by the next request.
        if (m_transport != nullptr) {
            m_transport->abort();
        }
        if (m_current->kind != Op::Kind::Call || !m_connected) {
            m_connected = false;
        }
        m_current.reset();
        QMetaObject::invokeMethod(this, &Connection::pump, Qt::QueuedConnection);
        return;
    }
    std::erase_if(m_queue, [&call](const auto& op) { return op->handle.get() == &call; });
}

void Connection::pump() {
    if (m_current || m_queue.empty()) {
        return;
    }
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    const std::shared_ptr<Op> op = m_current;
    switch (op->kind) {
        case Op::Kind::Open:
            if (m_connected) {
                complete(op, {}, nullptr);
            } else {
                connectSession(op, [this, op] { complete(op, {}, nullptr); });
            }
            return;
        case Op::Kind::Call:
            if (m_connected) {
                runCall(op);
            } else {
                connectSession(op, [this, op] { runCall(op); });
            }
            return;
        case Op::Kind::Close:
            if (!m_connected) {
                if (m_transport != nullptr) {
                    m_transport->abort();
                }
                complete(op, {}, nullptr);
                return;
            }
            m_connected = false;
            Timeouts bounded = m_timeouts;
            bounded.total = std::min(bounded.total, kCloseWithin);
            bounded.connect = std::min(bounded.connect, kCloseWithin);
            std::string path = "/";
            path += context();
            path += "rest/CloseSession/";
            send("GET", path, std::nullopt, true, bounded,
                 [this, op](const HttpResponse&, const std::exception_ptr&) {
                     // Ending the session is a courtesy; the server expires it anyway.
                     m_session.clear();
                     if (m_transport != nullptr) {
                         m_transport->disconnect();
                     }
                     complete(op, {}, nullptr);
                 });
            return;
    }
}

void Connection::complete(const std::shared_ptr<Op>& op, const nlohmann::json& result,
                          const std::exception_ptr& failure) {
    if (m_current != op) {
        return;  // cancelled meanwhile
    }
    m_current.reset();
    op->handle->m_ended = true;
    const QPointer<Connection> self(this);
    if (op->kind == Op::Kind::Close) {
        if (op->closed) {
            op->closed();
        }
    } else if (op->done) {
        op->done(result, failure);
    }
    if (self) {
        pump();
    }
}

void Connection::connectSession(const std::shared_ptr<Op>& op, std::function<void()> next) {
    m_connected = false;
    m_session.clear();
    const auto failNow = [this, op](const std::string& message) {
        complete(op, {}, std::make_exception_ptr(ConnectionError(message)));
    };
    const std::string protocol = param("CommunicationProtocol");
    if (!sameName(protocol, "http") && !sameName(protocol, "https")) {
        failNow("Protocolo de comunicación no admitido: " + protocol);
        return;
    }
    const std::string host = param("HostName");
    if (host.empty()) {
        failNow("No se indicó el nombre del servidor");
        return;
    }
    const std::string portText = param("Port");
    int port = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) {
        failNow("Puerto no válido: " + portText);
        return;
    }
    if (m_transport != nullptr) {
        // Not deleted at once: this may run inside the old transport's own callback.
        m_transport->abort();
        m_transport->deleteLater();
    }
    m_transport = new HttpClient(host, port, TlsOptions{sameName(protocol, "https"), m_caFile},
                                 HttpLimits{}, this);

    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto& p : m_params) {
        settings[p.name] = p.value;
    }
    std::string body = settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    send("POST", wire::methodPath(context(), "DSAdmin", "Connect", {}, true), body, false,
         m_timeouts,
         [this, op, next = std::move(next)](const HttpResponse& answer,
                                            const std::exception_ptr& failure) {
             if (m_current != op) {
                 return;
             }
             try {
                 if (failure) {
                     std::rethrow_exception(failure);
                 }
                 const nlohmann::json result =
                     readAnswer(answer.body, answer.status, answer.bodyCut);
                 if (result.empty() || !result[0].is_number_integer()) {
                     throw wire::Error(
                         "Respuesta no válida del protocolo: la conexión no devolvió su "
                         "identificador");
                 }
                 const auto session = wire::sessionFromPragma(answer.pragma);
                 if (!session || session->empty()) {
                     throw wire::Error(
                         "Respuesta no válida del protocolo: el servidor no abrió una sesión");
                 }
                 m_handle = result[0].get<std::int64_t>();
                 m_product = result.size() > 1 && result[1].is_string()
                                 ? result[1].get<std::string>()
                                 : std::string();
                 m_session = *session;
             } catch (...) {
                 complete(op, {}, std::current_exception());
                 return;
             }
             m_connected = true;
             ++m_sessionsOpened;
             next();
         });
}

void Connection::runCall(const std::shared_ptr<Op>& op) {
    send(op->body ? "POST" : "GET", op->path, op->body, true, m_timeouts,
         [this, op](const HttpResponse& answer, const std::exception_ptr& failure) {
             if (m_current != op) {
                 return;
             }
             if (failure) {
                 complete(op, {}, failure);
                 return;
             }
             if (const auto session = wire::sessionFromPragma(answer.pragma);
                 session && !session->empty()) {
                 m_session = *session;
             }
             nlohmann::json result;
             try {
                 result = readAnswer(answer.body, answer.status, answer.bodyCut);
             } catch (const wire::SessionExpired&) {
                 if (!op->renewed) {
                     op->renewed = true;
                     connectSession(op, [this, op] { runCall(op); });
                     return;
                 }
                 complete(op, {}, std::current_exception());
                 return;
             } catch (...) {
                 complete(op, {}, std::current_exception());
                 return;
             }
             complete(op, result, nullptr);
         });
}

void Connection::send(const std::string& method, const std::string& path,
                      const std::optional<std::string>& body, bool withSession,
                      const Timeouts& timeouts, HttpClient::Done done) {
    HttpRequest req;
    req.method = method;
    req.target = path;
    req.headers.emplace_back("Accept", "application/json");
    if (withSession && !m_session.empty()) {
        req.headers.emplace_back("Pragma", wire::sessionRequestPragma(m_session));
    }
    if (body) {
        req.headers.emplace_back("Content-Type", "text/plain;charset=UTF-8");
        req.body = body;
    }
    m_transport->send(std::move(req), timeouts, std::move(done));
}

// --- Waiting forms ----------------------------------------------------------------------------

namespace {

// Runs start(finished) and an event loop of its own until finished() has been called.
template <class Start>
void waitFor(Start&& start) {
    QEventLoop loop;
    bool done = false;
    start([&] {
        done = true;
        loop.quit();
    });
    if (!done) {
        loop.exec();
    }
}

}  // namespace

void Connection::openAndWait() {
    std::exception_ptr failure;
    waitFor([&](auto finished) {
        open([&failure, finished](const std::exception_ptr& f) {
            failure = f;
            finished();
        });
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

nlohmann::json Connection::callAndWait(std::string_view cls, std::string_view method,
                                       const std::vector<std::string>& params,
                                       const std::optional<std::string>& body) {
    nlohmann::json result;
    std::exception_ptr failure;
    waitFor([&](auto finished) {
        call(cls, method, params, body,
             [&result, &failure, finished](const nlohmann::json& r, const std::exception_ptr& f) {
                 result = r;
                 failure = f;
                 finished();
             });
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result;
}

void Connection::closeAndWait() {
    waitFor([&](auto finished) { close(finished); });
}

}  // namespace remote
