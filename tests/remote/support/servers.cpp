#include "servers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

sockaddr_in socketAddress(const std::string& address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw std::runtime_error("bad address " + address);
    }
    return sa;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set");
    }
    return value;
}

// TOVENAL_SERVER_LAUNCHER runs another build of the server, such as the Windows one under Wine
// (scripts/windows-test.sh): "wine", with TOVENAL_BIN_DIR holding tovenal-server.exe. Empty for
// the server of this build.
std::string serverLauncher() {
    const char* launcher = std::getenv("TOVENAL_SERVER_LAUNCHER");
    return launcher != nullptr ? launcher : "";
}

}  // namespace

bool accepts(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    const sockaddr_in sa = socketAddress(address, port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

PlanningServer::PlanningServer(std::string address, std::vector<std::string> options)
    : m_address(std::move(address)), m_options(std::move(options)) {
    start();
}

PlanningServer::~PlanningServer() {
    stop();
}

void PlanningServer::start() {
    if (m_pid > 0) {
        return;
    }
    const std::string launcher = serverLauncher();
    const bool launched = !launcher.empty();
    const std::string server =
        environment("TOVENAL_BIN_DIR") + (launched ? "/tovenal-server.exe" : "/tovenal-server");
    const std::string program = launched ? launcher : server;
    const std::string db = environment("TOVENAL_DB_FILE");
    if (accepts(m_address)) {
        throw std::runtime_error(m_address + ":8080 is already taken");
    }
    std::vector<std::string> args = {server, "--listen", m_address, "--port", std::to_string(kPort),
                                     "--db", db};
    args.insert(args.end(), m_options.begin(), m_options.end());
    if (launched) {
        args.insert(args.begin(), program);
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (accepts(m_address)) {
            return;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error(program + " stopped at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error(program + " does not answer on " + m_address);
}

void PlanningServer::stop() {
    if (m_pid <= 0) {
        return;
    }
    // Wine ends a Windows program on SIGTERM at once, and under load wineserver then sometimes
    // keeps the program's accepted sockets open: a kept-alive client connection stays half-alive
    // and its next request waits in vain. SIGINT reaches the server as Ctrl+C, which it answers
    // by closing its connections and returning, as it does on Windows.
    ::kill(m_pid, serverLauncher().empty() ? SIGTERM : SIGINT);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
    // Under Wine the listening socket outlives the process for a moment (wineserver holds it too):
    // wait until the address is free, so that the next start does not find it taken.
    const auto freed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (accepts(m_address) && std::chrono::steady_clock::now() < freed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

HttpServer::HttpServer(std::string address)
    : m_address(std::move(address)), m_server(std::make_unique<httplib::Server>()) {
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_timeout(2);
}

HttpServer::HttpServer(std::string address, const std::string& certFile, const std::string& keyFile)
    : m_address(std::move(address)),
      m_server(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())) {
    if (!m_server->is_valid()) {
        throw std::runtime_error("cannot load " + certFile + " or " + keyFile);
    }
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_timeout(2);
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::start() {
    if (!m_server->bind_to_port(m_address, kPort)) {
        throw std::runtime_error("cannot bind " + m_address + ":8080");
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

void HttpServer::stop() {
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

bool RawConnection::readRequest(std::string& head, std::string& body) {
    const auto fill = [this] {
        while (!m_stopping) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return false;
            }
            m_pending.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    };
    std::size_t end;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) {
            return false;
        }
    }
    head = m_pending.substr(0, end + 2);
    m_pending.erase(0, end + 4);
    std::size_t length = 0;
    if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
        length = std::stoul(head.substr(at + 16));
    }
    while (m_pending.size() < length) {
        if (!fill()) {
            return false;
        }
    }
    body = m_pending.substr(0, length);
    m_pending.erase(0, length);
    return true;
}

bool RawConnection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawConnection::pause(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
        if (m_stopping) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !m_stopping;
}

RawServer::RawServer(const std::string& address, Handler handler) : m_handler(std::move(handler)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in sa = socketAddress(address, kPort);
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(m_listener, 16) != 0) {
        ::close(m_listener);
        throw std::runtime_error("cannot listen on " + address + ":8080");
    }
    m_acceptor = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() {
    m_stopping = true;
    m_acceptor.join();
    {
        const std::lock_guard lock(m_mutex);
        for (const int fd : m_fds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (auto& t : m_threads) {
        t.join();
    }
    for (const int fd : m_fds) {
        ::close(fd);
    }
    ::close(m_listener);
}

void RawServer::acceptLoop() {
    while (!m_stopping) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        ++m_accepted;
        const std::lock_guard lock(m_mutex);
        m_fds.push_back(fd);
        m_threads.emplace_back([this, fd] {
            RawConnection connection(fd, m_stopping);
            m_handler(connection);
            ::shutdown(fd, SHUT_RDWR);
        });
    }
}

std::string httpAnswer(int status, const std::string& json, const std::string& headers) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
           headers + "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

SilentListener::SilentListener(const std::string& address) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in sa = socketAddress(address, kPort);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(m_fd, 16) != 0) {
        ::close(m_fd);
        throw std::runtime_error("cannot listen on " + address + ":8080");
    }
}

SilentListener::~SilentListener() {
    ::close(m_fd);
}

}  // namespace testsupport

bool testsupport::waitUntil(const bool& flag, std::chrono::milliseconds bound) {
    QDeadlineTimer deadline(bound.count());
    while (!flag && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return flag;
}
