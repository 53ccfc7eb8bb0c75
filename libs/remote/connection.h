#pragma once
// The client's link to the planning server: its list of connection settings, the connect request
// that opens a session, and calls of server methods within that session.
//
// Opening sends every setting, as name-value text, in the connect request
// (POST /<DatasnapContext>rest/DSAdmin/"Connect"/); the server answers with a connection handle
// and a session id, which every later call carries in its Pragma header.
//
// Calls are asynchronous: call() and open() return at once, and their callback runs later on the
// thread that owns the connection (the GUI thread), with the result or the failure. One request is
// on the wire at a time; calls made meanwhile wait their turn in order. A call can be cancelled,
// waiting or under way: its callback then never runs, and a call under way has its connection
// closed, so that its late answer cannot be read as another request's.
//
// Every request is bounded by Timeouts (see remote/httpclient.h: connect 5 s, write 30 s, read
// 30 s, the whole call 120 s) and by the limits of an answer (64 MiB of body, 32 KiB and 100 lines
// of header, kMaxRows rows in an array, an error's text cut to a readable length); each bound
// failing reports a ConnectionError (or wire::Error) with a message in Spanish that says which.
//
// "CommunicationProtocol" "https" speaks TLS (1.2 or later): the server's certificate must chain
// to the system's certificate authorities, or to those of caFile() when it is set, and must name
// the HostName setting; a certificate that does not is refused with a message that says why.
//
// A call refused because its session is unknown or expired (the server restarted, or the session
// idled out) is answered with wire::SessionExpired; the connection then opens a new session once,
// with the same settings, and repeats the call. A second refusal is reported.

#include <QObject>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/httpclient.h"

namespace remote {

struct ConnectionParam {
    std::string name;
    std::string value;
};

class Connection final : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kMaxAnswerBytes = HttpLimits{}.maxBodyBytes;
    // close() ends the session within this, whatever the other timeouts say: a server that is
    // gone must not hold the program on its way out.
    static constexpr std::chrono::milliseconds kCloseWithin{1500};

    // The result of a call ("result" array), or its failure.
    using Done =
        std::function<void(const nlohmann::json& result, const std::exception_ptr& failure)>;
    using Opened = std::function<void(const std::exception_ptr& failure)>;

    // A request waiting its turn or under way.
    class Call {
    public:
        // Ends it: its callback will not run. Does nothing once it has ended.
        void cancel();
        bool ended() const { return m_ended; }

    private:
        friend class Connection;
        Connection* m_connection = nullptr;
        bool m_ended = false;
    };
    using CallHandle = std::shared_ptr<Call>;

    // The timeouts new connections start with (tests shorten them).
    static Timeouts defaultTimeouts();
    static void setDefaultTimeouts(const Timeouts& timeouts);

    // Starts with the fixed settings of the "Datasnap" driver over HTTP: DriverName "Datasnap",
    // HostName "localhost", Port "8080", CommunicationProtocol "http", DatasnapContext
    // "datasnap/", Filters "{}", DSProxyHost "" (no proxy, so DSProxyPort "211" has no effect),
    // DSProxyPort "211", DSAuthenticationScheme "" (no login), ServerConnection "".
    explicit Connection(QObject* parent = nullptr);
    // Drops the connection at once: nothing is waited for (close() is the polite way out).
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The settings, in order. Names are matched without regard to ASCII letter case.
    const std::vector<ConnectionParam>& params() const { return m_params; }
    std::string param(std::string_view name) const;           // "" when there is no such setting
    void setParam(std::string_view name, std::string value);  // adds the setting when missing

    const Timeouts& timeouts() const { return m_timeouts; }
    void setTimeouts(const Timeouts& timeouts);

    // The PEM file of the certificate authorities an https server's certificate must chain to;
    // empty (the default): the system's store. A local path, so it is not one of the settings
    // that the connect request sends. Takes effect at the next open().
    const std::string& caFile() const { return m_caFile; }
    void setCaFile(std::string path) { m_caFile = std::move(path); }

    // Opens a session; the failure is a ConnectionError, wire::RemoteError or wire::Error.
    // Opening an open connection succeeds at once.
    CallHandle open(Opened done);
    // Ends the session on the server, as far as it answers within kCloseWithin, and then runs
    // done; it never fails. Calls still waiting are cancelled.
    void close(std::function<void()> done = {});
    bool connected() const { return m_connected; }
    // Whether a request is on the wire or waiting.
    bool busy() const { return m_current != nullptr || !m_queue.empty(); }

    // What the connect answer gave.
    std::int64_t connectionHandle() const { return m_handle; }
    const std::string& serverProduct() const { return m_product; }
    const std::string& sessionId() const { return m_session; }

    // Calls <cls>.<method> with the given path parameters; done gets the "result" array. With a
    // body the call is a POST of that JSON text (the method name quoted), else a GET. Opens the
    // connection first when it is closed; reconnects once on an expired session (see above).
    CallHandle call(std::string_view cls, std::string_view method,
                    const std::vector<std::string>& params, std::optional<std::string> body,
                    Done done);

    // The same, waiting for the end in an event loop of their own and raising the failure: for
    // command-line tools and tests, which have no window to keep alive. The program never uses
    // them.
    void openAndWait();
    nlohmann::json callAndWait(std::string_view cls, std::string_view method,
                               const std::vector<std::string>& params,
                               const std::optional<std::string>& body = std::nullopt);
    void closeAndWait();

    // How many sessions open() and the reconnects have opened so far.
    int sessionsOpened() const { return m_sessionsOpened; }

private:
    struct Op;
    void enqueue(std::shared_ptr<Op> op);
    void pump();
    void runCall(const std::shared_ptr<Op>& op);
    void connectSession(const std::shared_ptr<Op>& op, std::function<void()> next);
    void send(const std::string& method, const std::string& path,
              const std::optional<std::string>& body, bool withSession, const Timeouts& timeouts,
              HttpClient::Done done);
    void complete(const std::shared_ptr<Op>& op, const nlohmann::json& result,
                  const std::exception_ptr& failure);
    void cancel(Call& call);
    std::string context() const;

    std::vector<ConnectionParam> m_params;
    Timeouts m_timeouts;
    std::string m_caFile;
    HttpClient* m_transport = nullptr;
    bool m_connected = false;
    std::int64_t m_handle = 0;
    std::string m_product;
    std::string m_session;
    int m_sessionsOpened = 0;
    std::deque<std::shared_ptr<Op>> m_queue;
    std::shared_ptr<Op> m_current;
};

}  // namespace remote
