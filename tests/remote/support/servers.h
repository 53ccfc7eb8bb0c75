#pragma once
// Servers for the client's tests, each bound to a loopback address of its own on port 8080 (the
// client's fixed port): the real planning server as a child process, an HTTP or HTTPS server
// whose routes a test writes, a raw server whose bytes a test writes, and a listener that never
// answers.

#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

namespace testsupport {

constexpr int kPort = 8080;

// True when something accepts TCP connections on address:port.
bool accepts(const std::string& address, int port = kPort);

// ${TOVENAL_BIN_DIR}/tovenal-server with the bundled database (${TOVENAL_DB_FILE}), and any
// further options of its command line (--tls-cert, --today...).
class PlanningServer final {
public:
    explicit PlanningServer(std::string address, std::vector<std::string> options = {});
    ~PlanningServer();
    PlanningServer(const PlanningServer&) = delete;
    PlanningServer& operator=(const PlanningServer&) = delete;

    const std::string& address() const { return m_address; }
    // Starts the process and waits until it accepts connections; fails the test when it cannot.
    void start();
    // Ends the process and waits for it.
    void stop();

private:
    std::string m_address;
    std::vector<std::string> m_options;
    pid_t m_pid = -1;
};

// An httplib server on address:8080; the test adds its routes to http() before start(). Given a
// certificate and its key (PEM files), it serves HTTPS.
class HttpServer final {
public:
    explicit HttpServer(std::string address);
    HttpServer(std::string address, const std::string& certFile, const std::string& keyFile);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    httplib::Server& http() { return *m_server; }
    const std::string& address() const { return m_address; }
    void start();
    void stop();

private:
    std::string m_address;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
};

// One accepted connection of a RawServer.
class RawConnection final {
public:
    RawConnection(int fd, const std::atomic<bool>& stopping) : m_fd(fd), m_stopping(stopping) {}
    // Reads one request: its head (request line and headers) and its Content-Length body. False
    // when the peer closed first or the server stops.
    bool readRequest(std::string& head, std::string& body);
    // False once the peer is gone.
    bool write(std::string_view bytes);
    // Waits; false (early) when the server stops.
    bool pause(std::chrono::milliseconds how_long);

private:
    int m_fd;
    const std::atomic<bool>& m_stopping;
    std::string m_pending;
};

// A TCP server on address:8080 that runs the test's handler for each connection, on a thread of
// its own, for answers no HTTP library would send. The destructor stops the handlers' pauses and
// reads, shuts the connections and waits for the threads.
class RawServer final {
public:
    using Handler = std::function<void(RawConnection&)>;
    RawServer(const std::string& address, Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int connections() const { return m_accepted; }

private:
    void acceptLoop();

    int m_listener = -1;
    Handler m_handler;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

// Runs the event loop until flag turns true (the end of an asynchronous request) or the bound
// passes; false when it did not.
bool waitUntil(const bool& flag, std::chrono::milliseconds bound = std::chrono::seconds(60));

// A whole HTTP/1.1 answer with a JSON body: "HTTP/1.1 <status> X\r\n<headers>Content-Length...".
std::string httpAnswer(int status, const std::string& json, const std::string& headers = {});

// A socket that listens but never accepts nor answers: connecting succeeds (the kernel completes
// the handshake), and the request then waits in vain.
class SilentListener final {
public:
    explicit SilentListener(const std::string& address);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

private:
    int m_fd = -1;
};

}  // namespace testsupport
