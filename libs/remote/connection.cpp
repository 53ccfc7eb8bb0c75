#include "remote/connection.h"

#include <algorithm>
#include <charconv>
#include <mutex>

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

Timeouts Connection::defaultTimeouts() {
    const std::lock_guard lock(g_defaultsMutex);
    return g_defaults;
}

void Connection::setDefaultTimeouts(const Timeouts& timeouts) {
    const std::lock_guard lock(g_defaultsMutex);
    g_defaults = timeouts;
}

Connection::Connection()
    : m_params{{"DriverName", "Datasnap"},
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
    close();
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

std::string Connection::address() const {
    return param("HostName") + ":" + param("Port");
}

void Connection::open() {
    if (!m_connected) {
        connectSession();
    }
}

void Connection::connectSession() {
    m_connected = false;
    m_session.clear();
    const std::string protocol = param("CommunicationProtocol");
    if (!sameName(protocol, "http") && !sameName(protocol, "https")) {
        throw ConnectionError("Protocolo de comunicación no admitido: " + protocol);
    }
    const std::string host = param("HostName");
    if (host.empty()) {
        throw ConnectionError("No se indicó el nombre del servidor");
    }
    const std::string portText = param("Port");
    int port = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) {
        throw ConnectionError("Puerto no válido: " + portText);
    }
    m_transport =
        std::make_unique<HttpClient>(host, port, TlsOptions{sameName(protocol, "https"), m_caFile});

    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto& p : m_params) {
        settings[p.name] = p.value;
    }
    const std::string body =
        settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const Answer answer = send("POST", wire::methodPath(context(), "DSAdmin", "Connect", {}, true),
                               &body, false, m_timeouts);
    const nlohmann::json result = wire::parseAnswer(answer.body, answer.status);
    if (result.empty() || !result[0].is_number_integer()) {
        throw wire::Error(
            "Respuesta no válida del protocolo: la conexión no devolvió su identificador");
    }
    const auto session = wire::sessionFromPragma(answer.pragma);
    if (!session || session->empty()) {
        throw wire::Error("Respuesta no válida del protocolo: el servidor no abrió una sesión");
    }
    m_handle = result[0].get<std::int64_t>();
    m_product =
        result.size() > 1 && result[1].is_string() ? result[1].get<std::string>() : std::string();
    m_session = *session;
    m_connected = true;
    ++m_sessionsOpened;
}

void Connection::close() {
    if (!m_connected) {
        m_transport.reset();
        return;
    }
    m_connected = false;
    try {
        Timeouts bounded = m_timeouts;
        bounded.total = std::min(bounded.total, kCloseWithin);
        std::string path = "/";
        path += context();
        path += "rest/CloseSession/";
        send("GET", path, nullptr, true, bounded);
    } catch (...) {
        // Ending the session is a courtesy; the server expires it anyway.
    }
    m_transport.reset();
    m_session.clear();
}

nlohmann::json Connection::call(std::string_view cls, std::string_view method,
                                const std::vector<std::string>& params,
                                const std::optional<std::string>& body) {
    const std::string path = wire::methodPath(context(), cls, method, params, body.has_value());
    open();
    try {
        return callOnce(path, body);
    } catch (const wire::SessionExpired&) {
        connectSession();
        return callOnce(path, body);
    }
}

nlohmann::json Connection::callOnce(const std::string& path,
                                    const std::optional<std::string>& body) {
    const Answer answer =
        send(body ? "POST" : "GET", path, body ? &*body : nullptr, true, m_timeouts);
    if (const auto session = wire::sessionFromPragma(answer.pragma); session && !session->empty()) {
        m_session = *session;
    }
    return wire::parseAnswer(answer.body, answer.status);
}

Connection::Answer Connection::send(const std::string& method, const std::string& path,
                                    const std::string* body, bool withSession,
                                    const Timeouts& timeouts) {
    HttpRequest req;
    req.method = method;
    req.target = path;
    req.headers.emplace_back("Accept", "application/json");
    if (withSession && !m_session.empty()) {
        req.headers.emplace_back("Pragma", wire::sessionRequestPragma(m_session));
    }
    if (body != nullptr) {
        req.headers.emplace_back("Content-Type", "text/plain;charset=UTF-8");
        req.body = body;
    }
    HttpResponse res = m_transport->send(req, timeouts);
    return Answer{res.status, std::move(res.body), std::move(res.pragma)};
}

}  // namespace remote
