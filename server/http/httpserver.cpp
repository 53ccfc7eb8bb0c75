#include "server/http/httpserver.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/base/system.h"
#include "server/http/tls.h"
#include "wire/codec.h"

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

const char* reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// The local time of the log line, formatted once a second on each thread: a logging server writes
// a line per request.
std::string_view timestamp() {
    thread_local std::time_t shown = -1;
    thread_local std::array<char, 32> buf{};
    thread_local std::size_t size = 0;
    const std::time_t now = std::time(nullptr);
    if (now != shown) {
        const std::tm t = localTime(now);
        size = std::strftime(buf.data(), buf.size(), "%Y-%m-%d %H:%M:%S", &t);
        shown = now;
    }
    return {buf.data(), size};
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return beast::iequals(a, b);
}

// A header value trimmed of surrounding blanks.
std::string_view trimmed(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
        v.remove_prefix(1);
    }
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) {
        v.remove_suffix(1);
    }
    return v;
}

// The origin-form path of an absolute-form target ("http://host:8080/datasnap/..." ->
// "/datasnap/..."), which a client must send to a proxy and a server must accept.
// Written into `out`, whose room a connection keeps from one request to the next.
void originForm(std::string_view target, std::string& out) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() &&
            beast::iequals(target.substr(0, scheme.size()), scheme)) {
            const auto slash = target.find_first_of("/?", scheme.size());
            if (slash == std::string_view::npos) {
                out.assign("/");
                return;
            }
            out.assign(target[slash] == '?' ? "/" : "");
            out.append(target.substr(slash));
            return;
        }
    }
    out.assign(target);
}

// An answer the front writes itself, before or instead of the service.
struct Refusal {
    int status;
    std::string message;
    std::string logText;  // what the log shows in place of the request line
};

}  // namespace

struct HttpServer::Impl {
    Service& service;
    HttpOptions options;
    std::ostream* log;
    // The log's lines are handed to a thread of their own, which writes what has gathered in one
    // go: a request only appends its line, and no loop waits on another's write to the log.
    std::mutex logMutex;       // guards logPending and logStop
    std::mutex logWriteMutex;  // held while *log is written, taken after logMutex
    std::condition_variable logWake;
    std::string logPending;
    bool logStop = false;
    std::thread logWriter;
    // Past this, a request writes what has gathered itself, so that a log slower than the
    // requests holds them back rather than the server's memory growing.
    static constexpr std::size_t kLogPendingMax = 1 << 20;
    // The thread writes every few milliseconds, or at once when this much has gathered: waking
    // it for each line would cost more than the write it saves.
    static constexpr std::size_t kLogBatch = 64 * 1024;
    static constexpr std::chrono::milliseconds kLogDelay{5};

    // Open connections, all together and per peer address.
    std::mutex peersMutex;
    std::unordered_map<std::string, std::size_t> perPeer;
    std::atomic<std::size_t> open{0};

    std::unique_ptr<tls::Context> ssl;
    std::atomic<bool> stopping{false};

    // Bytes of large request bodies and of large unsent answers held now, each against its own
    // HttpOptions::bufferBudget: a flood of bodies cannot starve answers, nor the reverse. What
    // is at most kFreeBody or kFreeAnswer is not counted, so small requests and answers (every
    // connect, plan and catalogue) are never refused for it; the connection limits bound those.
    // (Bodies: 8 KiB, so that the most connections the server takes, each with a full header and
    // a body just under it, stay well under a gigabyte; answers: 64 KiB, above any plan's.)
    static constexpr std::size_t kFreeBody = 8 * 1024;
    static constexpr std::size_t kFreeAnswer = 64 * 1024;
    std::atomic<std::size_t> bodies{0};
    std::atomic<std::size_t> answers{0};
    // Requests handed to each pool and not yet answered.
    std::atomic<std::size_t> credentialQueued{0};
    std::atomic<std::size_t> heavyQueued{0};
    std::atomic<std::size_t> dropped{0};

    // Moves a connection's share of the budget from `held` to `want`; false (nothing changed)
    // when growing it would pass the budget.
    // force takes the bytes even beyond the budget (the answer of a write that is done).
    bool holdBytes(std::atomic<std::size_t>& pool, std::size_t& held, std::size_t want,
                   bool force = false) {
        if (want <= (&pool == &bodies ? kFreeBody : kFreeAnswer)) {
            want = 0;
        }
        if (want <= held) {
            pool -= held - want;
            held = want;
            return true;
        }
        const std::size_t more = want - held;
        std::size_t now = pool.load();
        do {
            if (now + more > options.bufferBudget && !force) {
                return false;
            }
        } while (!pool.compare_exchange_weak(now, now + more));
        held = want;
        return true;
    }

    // Declared after what connections use: the loops' destruction frees the connections still
    // held by pending operations.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    // The listening socket has a thread of its own: a loop busy with a request never delays
    // accepting the next connection.
    asio::io_context acceptLoop{1};
    asio::executor_work_guard<asio::io_context::executor_type> acceptGuard{
        asio::make_work_guard(acceptLoop)};
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> acceptRetry;
    std::size_t nextLoop = 0;
    // Connects with a password to derive run here, on purpose slow, so that they hold up neither
    // the loops nor anything else.
    asio::thread_pool credentials{2};
    // Writes (which wait for the database's lock) and large bodies to parse.
    asio::thread_pool heavy{std::max(2u, std::thread::hardware_concurrency() / 4)};

    Impl(Service& s, HttpOptions o, std::ostream* l) : service(s), options(std::move(o)), log(l) {
        std::size_t n = options.threads;
        if (n == 0) {
            n = std::max(1u, std::thread::hardware_concurrency());
        }
        for (std::size_t i = 0; i < n; ++i) {
            loops.push_back(std::make_unique<asio::io_context>(1));
            guards.push_back(asio::make_work_guard(*loops.back()));
        }
        if (!options.tlsCertFile.empty() || !options.tlsKeyFile.empty()) {
            setupTls();
        }
        // Last: a constructor that raises runs no destructor, and a thread still joinable when
        // its object goes ends the program (a certificate that does not load must be reported).
        if (log != nullptr) {
            logWriter = std::thread([this] { writeLogLines(); });
        }
    }

    void setupTls() {
        if (options.tlsCertFile.empty() || options.tlsKeyFile.empty()) {
            throw std::runtime_error(
                "HTTPS necesita el certificado y la clave (--tls-cert y --tls-key)");
        }
        ssl = tls::serverContext(options.tlsCertFile, options.tlsKeyFile);
    }

    void writeLog(const std::string& what, int status, Clock::time_point started,
                  const std::string& sessionTag) {
        if (log == nullptr) {
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        char took[48];
        const int tookSize = std::snprintf(took, sizeof took, " %d %.1f ms", status, ms);
        const std::string tag = sessionTag.empty() ? std::string() : loggablePath(sessionTag);
        std::string line;
        line.reserve(32 + what.size() + sizeof took + tag.size() + 16);
        line.append(timestamp()).append(1, ' ').append(what);
        line.append(took, static_cast<std::size_t>(std::max(tookSize, 0)));
        if (!tag.empty()) {
            line.append(" sesión ").append(tag);
        }
        line += '\n';
        std::unique_lock lock(logMutex);
        logPending += line;
        if (logStop || logPending.size() > kLogPendingMax) {
            flushLog(lock);
        } else if (logPending.size() > kLogBatch && logPending.size() - line.size() <= kLogBatch) {
            lock.unlock();
            logWake.notify_one();
        }
    }

    // Writes what has gathered, in order: the write lock is taken before the pending lines are
    // let go, so that a later batch never overtakes an earlier one.
    void flushLog(std::unique_lock<std::mutex>& lock) {
        std::string batch;
        batch.swap(logPending);
        std::lock_guard write(logWriteMutex);
        lock.unlock();
        log->write(batch.data(), static_cast<std::streamsize>(batch.size()));
        log->flush();
    }

    void writeLogLines() {
        std::unique_lock lock(logMutex);
        for (;;) {
            logWake.wait_for(lock, kLogDelay,
                             [this] { return logStop || logPending.size() > kLogBatch; });
            if (logPending.empty()) {
                if (logStop) {
                    return;  // everything written
                }
                continue;
            }
            flushLog(lock);
            lock.lock();
        }
    }

    ~Impl() {
        if (logWriter.joinable()) {
            {
                std::lock_guard lock(logMutex);
                logStop = true;
            }
            logWake.notify_one();
            logWriter.join();
        }
    }

    // A connection slot for this peer; false when the peer or the server is at its limit.
    bool admit(const std::string& peer) {
        std::lock_guard lock(peersMutex);
        if (open >= options.maxConnections) {
            return false;
        }
        auto& n = perPeer[peer];
        if (n >= options.maxConnectionsPerAddress) {
            if (n == 0) {
                perPeer.erase(peer);
            }
            return false;
        }
        ++n;
        ++open;
        return true;
    }

    void release(const std::string& peer) {
        std::lock_guard lock(peersMutex);
        const auto it = perPeer.find(peer);
        if (it != perPeer.end() && --it->second == 0) {
            perPeer.erase(it);
        }
        --open;
    }

    void accept();
    void onAccept(const error_code& ec, tcp::socket socket);
};

namespace {

tcp::socket& lowest(tcp::socket& s) {
    return s;
}
tcp::socket& lowest(tls::Stream& s) {
    return s.next_layer();
}

// One client connection, served by the loop that owns its socket. Stream is the plain socket or
// the TLS stream over it.
template <class Stream>
class HttpConnection final : public std::enable_shared_from_this<HttpConnection<Stream>> {
public:
    HttpConnection(HttpServer::Impl& server, Stream stream, std::string peer, bool loopback)
        : m_srv(server),
          m_stream(std::move(stream)),
          m_timer(lowest(m_stream).get_executor()),
          m_peer(std::move(peer)),
          m_loopback(loopback) {}

    ~HttpConnection() {
        if (!m_closed) {
            closeNow();  // the server is stopping: reset, as every close the server starts
        }
        releaseHeld();
        m_srv.release(m_peer);
    }

    void start() {
        error_code ignored;
        lowest(m_stream).set_option(tcp::no_delay(true), ignored);
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            waitRequest();
        } else {
            startTls();
        }
    }

private:
    using Parser = http::request_parser<http::string_body>;

    // One timer per connection, moved lazily: a later deadline only updates the member, and the
    // timer, when it fires early, waits again for what is left. Requests arriving quickly thus
    // cost no timer operation.
    void deadlineIn(int ms) {
        const auto at = Clock::now() + std::chrono::milliseconds(ms);
        m_deadline = at;
        if (!m_timerArmed || at < m_timerAt) {
            armTimer(at);
        }
    }

    void armTimer(Clock::time_point at) {
        m_timerAt = at;
        m_timerArmed = true;
        m_timer.expires_at(at);
        m_timer.async_wait([self = this->shared_from_this(), at](const error_code& ec) {
            if (ec || self->m_timerAt != at) {
                return;  // moved or cancelled
            }
            self->m_timerArmed = false;
            if (Clock::now() < self->m_deadline) {
                self->armTimer(self->m_deadline);
            } else {
                self->closeNow();
            }
        });
    }

    // Ends the connection. Unless the peer closed first, it is reset rather than closed in
    // order: a server that closes first keeps every such connection in TIME_WAIT on its own
    // address and port for a minute, and those would stop a restarted server from binding it.
    // (Nothing is lost: this runs on timeouts, errors and after an answer was taken.)
    void closeNow(bool peerClosed = false) {
        m_closed = true;
        error_code ignored;
        if (!peerClosed) {
            lowest(m_stream).set_option(asio::socket_base::linger(true, 0), ignored);
        }
        lowest(m_stream).close(ignored);
        m_timer.cancel();
    }

    void startTls() {
        // A plain HTTP client on the HTTPS port gets a plain answer saying so, not a hang: the
        // first bytes of a TLS connection are a handshake record (0x16).
        deadlineIn(m_srv.options.readTimeoutMs);
        lowest(m_stream).async_read_some(
            m_buffer.prepare(512),
            [self = this->shared_from_this()](const error_code& ec, std::size_t n) {
                if (ec || self->m_closed) {
                    return self->closeNow();
                }
                self->m_buffer.commit(n);
                const auto* first = static_cast<const unsigned char*>(self->m_buffer.data().data());
                if (n == 0 || first[0] != 0x16) {
                    return self->refusePlainOnTls();
                }
                self->handshake();
            });
    }

    void handshake() {
        if constexpr (!std::is_same_v<Stream, tcp::socket>) {
            m_stream.async_handshake(
                tls::Stream::server, m_buffer.data(),
                [self = this->shared_from_this()](const error_code& ec, std::size_t used) {
                    if (ec || self->m_closed) {
                        return self->closeNow();
                    }
                    self->m_buffer.consume(used);
                    self->waitRequest();
                });
        }
    }

    void refusePlainOnTls() {
        m_head = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json; charset=utf-8\r\n";
        m_body = wire::errorEnvelope(
            "Este servidor sólo atiende HTTPS: use https:// en la dirección del servidor");
        m_head +=
            "Content-Length: " + std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n";
        const std::array<asio::const_buffer, 2> parts{asio::buffer(m_head), asio::buffer(m_body)};
        asio::async_write(
            lowest(m_stream), parts,
            [self = this->shared_from_this()](const error_code&, std::size_t) { self->linger(); });
    }

    void waitRequest() {
        if (m_srv.stopping) {
            return closeNow();
        }
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_srv.options.headerBytesMax));
        m_parser->body_limit(m_srv.options.payloadMax);
        m_began = false;
        m_headerChecked = false;
        deadlineIn(m_served == 0 ? m_srv.options.readTimeoutMs : m_srv.options.keepAliveTimeoutMs);
        readSome();
    }

    void readSome() {
        http::async_read_some(m_stream, m_buffer, *m_parser,
                              [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                                  self->onRead(ec);
                              });
    }

    void onRead(const error_code& ec) {
        if (m_closed) {
            return;
        }
        if (!m_began && (m_buffer.size() > 0 || m_parser->got_some())) {
            m_began = true;
            m_started = Clock::now();
            if (!m_parser->is_done()) {
                // Begun but not whole: the rest must come within the request's deadline.
                deadlineIn(m_srv.options.requestDeadlineMs);
            }
        }
        if (ec) {
            return onError(ec);
        }
        if (m_parser->is_header_done() && !m_headerChecked) {
            m_headerChecked = true;
            if (auto refusal = checkHeader()) {
                return refuse(*refusal);
            }
            if (!holdBody()) {
                return refuse(busy("cuerpo sobre el presupuesto de memoria"));
            }
            if (!m_parser->is_done() && expectsContinue()) {
                return sendContinue();
            }
        } else if (m_headerChecked && !holdBody()) {
            return refuse(busy("cuerpo sobre el presupuesto de memoria"));
        }
        if (m_parser->is_done()) {
            return dispatch();
        }
        readSome();
    }

    void onError(const error_code& ec) {
        if (ec == http::error::header_limit) {
            return refuse({431,
                           "Los encabezados de la petición exceden el límite de " +
                               std::to_string(m_srv.options.headerBytesMax / 1024) + " KiB",
                           "encabezados demasiado grandes"});
        }
        if (ec == http::error::body_limit) {
            return refuse({413, bodyTooLarge(), requestLine() + " cuerpo demasiado grande"});
        }
        if (ec.category() == error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message &&
            ec != http::error::need_more && ec != http::error::need_buffer) {
            return refuse({400, "Petición HTTP mal formada", "petición HTTP mal formada"});
        }
        // The peer closed, or went silent (the timer closed the socket).
        closeNow(ec == http::error::end_of_stream || ec == asio::error::eof);
    }

    // The body's share of the memory budget: what its Content-Length made the parser reserve,
    // or what a chunked body holds so far.
    bool holdBody() {
        const auto& req = m_parser->get();
        std::size_t want = req.body().capacity();
        if (const auto length = m_parser->content_length()) {
            want = std::max<std::size_t>(want, *length);
        }
        return want <= m_heldBody || m_srv.holdBytes(m_srv.bodies, m_heldBody, want);
    }

    void releaseHeld() {
        m_srv.holdBytes(m_srv.bodies, m_heldBody, 0);
        m_srv.holdBytes(m_srv.answers, m_heldAnswer, 0);
    }

    Refusal busy(const std::string& why) const {
        return Refusal{503, "El servidor está ocupado; intente de nuevo en unos segundos",
                       requestLine() + " " + why};
    }

    std::string bodyTooLarge() const {
        return "La petición excede el límite de " +
               std::to_string(m_srv.options.payloadMax / 1024) + " KiB";
    }

    std::string requestLine() const {
        const auto& req = m_parser->get();
        return loggablePath(std::string(req.method_string())) + " " +
               loggablePath(std::string(req.target()));
    }

    // What the framing alone refuses, once the headers are in and before any body is read.
    std::optional<Refusal> checkHeader() const {
        const auto& req = m_parser->get();
        const Refusal malformed{400, "Petición HTTP mal formada", "petición HTTP mal formada"};
        switch (req.method()) {
            case http::verb::get:
            case http::verb::head:
            case http::verb::post:
            case http::verb::put:
            case http::verb::delete_:
                break;
            default:
                // Methods are case-sensitive: "get" is no GET, and nothing here is done for a
                // method the server does not implement.
                return Refusal{
                    501,
                    "Método HTTP no admitido: " + loggablePath(std::string(req.method_string())),
                    requestLine() + " método no admitido"};
        }
        std::size_t count = 0;
        std::size_t lengths = 0;
        std::vector<std::string> codings;  // every transfer coding named, in order, lower case
        for (const auto& f : req) {
            ++count;
            if (f.name() == http::field::content_encoding) {
                if (!equalsNoCase(trimmed(f.value()), "identity")) {
                    return Refusal{415,
                                   "El servidor no acepta cuerpos comprimidos (Content-Encoding); "
                                   "envíe el cuerpo sin comprimir",
                                   requestLine() + " cuerpo comprimido"};
                }
            } else if (f.name() == http::field::transfer_encoding) {
                std::string_view list = f.value();
                while (!list.empty()) {
                    const auto comma = list.find(',');
                    const auto item = trimmed(list.substr(0, comma));
                    if (!item.empty()) {
                        std::string lower(item);
                        for (char& c : lower) {
                            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        }
                        codings.push_back(std::move(lower));
                    }
                    list = comma == std::string_view::npos ? std::string_view{}
                                                           : list.substr(comma + 1);
                }
            } else if (f.name() == http::field::content_length) {
                ++lengths;
                if (f.value().find(',') != std::string_view::npos) {
                    ++lengths;  // a list of lengths is two lengths
                }
            }
        }
        if (count > m_srv.options.headersMax) {
            return Refusal{431,
                           "La petición trae más de " + std::to_string(m_srv.options.headersMax) +
                               " encabezados",
                           "demasiados encabezados"};
        }
        if (lengths > 1) {
            // Even when equal: an intermediary may have joined two messages.
            return malformed;
        }
        if (req.find(http::field::transfer_encoding) != req.end()) {
            if (lengths > 0) {
                // Two framings of one body: proxies may read it differently, so neither is
                // trusted.
                return malformed;
            }
            // A request's body length is known only when chunked is the final coding, named
            // once; anything else cannot be framed and the connection must close.
            std::size_t chunked = 0;
            for (const auto& c : codings) {
                chunked += c == "chunked" ? 1 : 0;
            }
            if (codings.empty() || codings.back() != "chunked" || chunked != 1) {
                return malformed;
            }
            if (codings.size() > 1) {
                return Refusal{501,
                               "El servidor no acepta codificaciones de transferencia distintas "
                               "de chunked; envíe el cuerpo sin comprimir",
                               requestLine() + " codificación de transferencia no admitida"};
            }
        }
        return std::nullopt;
    }

    bool expectsContinue() const {
        const auto it = m_parser->get().find(http::field::expect);
        return it != m_parser->get().end() && equalsNoCase(trimmed(it->value()), "100-continue");
    }

    void sendContinue() {
        static const std::string line = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(m_stream, asio::buffer(line),
                          [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                              if (ec || self->m_closed) {
                                  return self->closeNow();
                              }
                              self->readSome();
                          });
    }

    void dispatch() {
        auto& req = m_parser->get();
        // The connection's request, every field set again: its strings keep their room.
        Request& r = m_request;
        m_headRequest = req.method() == http::verb::head;
        // HEAD is GET without the body of the answer.
        r.method.assign(m_headRequest ? std::string_view("GET")
                                      : std::string_view(req.method_string()));
        originForm(req.target(), r.target);
        r.pragma.clear();
        r.authorization.clear();
        bool firstAuth = true;
        for (const auto& f : req) {
            if (f.name() == http::field::pragma) {
                // Every Pragma line counts: a session may follow a "no-cache".
                if (!r.pragma.empty()) {
                    r.pragma += ", ";
                }
                r.pragma += trimmed(f.value());
            } else if (f.name() == http::field::authorization && firstAuth) {
                r.authorization.assign(trimmed(f.value()));
                firstAuth = false;
            }
        }
        r.body = std::move(req.body());
        r.peer = m_peer;
        r.loopback = m_loopback;
        r.secure = !std::is_same_v<Stream, tcp::socket>;
        m_keepAlive = req.keep_alive() && ++m_served < m_srv.options.keepAliveMax;
        if (m_srv.log != nullptr) {
            m_logWhat = loggablePath(std::string(req.method_string())) + " " +
                        loggablePath(std::string(req.target()));
        }
        const Service::Work work = m_srv.service.placeOf(r);
        if (work == Service::Work::Inline) {
            Response out = m_srv.service.handle(r);
            std::string().swap(r.body);  // an idle connection holds no body
            return answer(out);
        }
        const bool credentials = work == Service::Work::Credentials;
        auto& queued = credentials ? m_srv.credentialQueued : m_srv.heavyQueued;
        const std::size_t most =
            credentials ? m_srv.options.credentialQueueMax : m_srv.options.heavyQueueMax;
        if (queued.fetch_add(1) >= most) {
            --queued;
            return refuse(
                busy(credentials ? "cola de credenciales llena" : "cola de trabajo llena"));
        }
        // The request's deadline covers its wait in the queue: a connection closed meanwhile
        // (the deadline, or the peer gone) drops the work before it runs.
        deadlineIn(m_srv.options.requestDeadlineMs);
        watchPeer();
        auto& pool = credentials ? m_srv.credentials : m_srv.heavy;
        asio::post(pool, [self = this->shared_from_this(), r = std::move(r), &queued]() mutable {
            if (self->m_closed) {
                --queued;
                ++self->m_srv.dropped;
                return;
            }
            Response out = self->m_srv.service.handle(r);
            --queued;
            asio::post(lowest(self->m_stream).get_executor(),
                       [self, out = std::move(out)]() mutable { self->answer(out, true); });
        });
    }

    // While a pool holds the request: a peer that closes its end makes the socket readable with
    // nothing to read, and the connection is closed at once, so that its work is dropped. Bytes
    // that arrive instead are a next request, read after the answer. (Over TLS a closing peer
    // sends a record first: there the deadline alone ends it.)
    void watchPeer() {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            m_watching = true;
            m_stream.async_wait(tcp::socket::wait_read,
                                [self = this->shared_from_this()](const error_code& ec) {
                                    if (ec || self->m_closed || !self->m_watching) {
                                        return;
                                    }
                                    self->m_watching = false;
                                    error_code aec;
                                    if (self->m_stream.available(aec) == 0 || aec) {
                                        self->closeNow(true);
                                    }
                                });
        }
    }

    // done: the request's work has run (a write may have been committed), so its answer is sent
    // whatever the budget says: a 503 would tell the client it had not happened.
    void answer(Response& out, bool done = false) {
        if (m_watching) {
            m_watching = false;
            error_code ignored;
            lowest(m_stream).cancel(ignored);
        }
        if (m_closed) {
            return;
        }
        // The answer holds its budget until written.
        m_srv.holdBytes(m_srv.bodies, m_heldBody, 0);  // the request's body is gone
        if (!m_srv.holdBytes(m_srv.answers, m_heldAnswer, out.body.size(), done)) {
            m_keepAlive = false;
            return refuse(busy("respuesta sobre el presupuesto de memoria"));
        }
        m_srv.writeLog(m_logWhat, out.status, m_started, out.sessionTag);
        m_body = std::move(out.body);
        m_head.clear();
        m_head += "HTTP/1.1 ";
        m_head += std::to_string(out.status);
        m_head += ' ';
        m_head += reason(out.status);
        m_head += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
        m_head += std::to_string(m_body.size());
        if (!out.pragma.empty()) {
            m_head += "\r\nPragma: ";
            m_head += out.pragma;
        }
        m_head +=
            m_keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
        if (m_headRequest) {
            m_body.clear();  // its length stays in the header, as HEAD asks
        }
        write(m_keepAlive);
    }

    void refuse(const Refusal& r) {
        if (m_closed) {
            return;
        }
        if (!m_began) {
            m_started = Clock::now();
        }
        m_srv.writeLog(r.logText, r.status, m_started, {});
        releaseHeld();  // a refusal is small and ends the connection
        // A server too busy to hold a body does not read it either: the loops' time goes to
        // the requests it serves, and the client may lose the answer to a reset.
        m_drainMax = r.status == 503 ? 64u << 10 : 4u << 20;
        m_body = wire::errorEnvelope(r.message);
        m_head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) +
                 "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                 std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n";
        write(false);
    }

    void write(bool keep) {
        deadlineIn(m_srv.options.writeTimeoutMs);
        const std::array<asio::const_buffer, 2> parts{asio::buffer(m_head), asio::buffer(m_body)};
        asio::async_write(
            m_stream, parts,
            [self = this->shared_from_this(), keep](const error_code& ec, std::size_t) {
                self->releaseHeld();
                if (ec || self->m_closed) {
                    return self->closeNow();
                }
                if (keep) {
                    self->waitRequest();
                } else {
                    self->linger();
                }
            });
    }

    // Closing with unread input would reset the connection and could lose the answer before the
    // client reads it: drop what still arrives until the client, having read the answer that
    // said "Connection: close", closes its end (or for a second at most).
    void linger() {
        deadlineIn(1000);
        m_drained = 0;
        drain();
    }

    void drain() {
        lowest(m_stream).async_read_some(
            asio::buffer(m_sink),
            [self = this->shared_from_this()](const error_code& ec, std::size_t n) {
                self->m_drained += n;
                if (self->m_closed) {
                    return;
                }
                if (ec || self->m_drained > self->m_drainMax) {
                    return self->closeNow(ec == asio::error::eof);
                }
                self->drain();
            });
    }

    HttpServer::Impl& m_srv;
    Stream m_stream;
    asio::steady_timer m_timer;
    std::string m_peer;
    bool m_loopback;
    beast::flat_buffer m_buffer{64 * 1024 + 16 * 1024};
    std::optional<Parser> m_parser;
    Clock::time_point m_deadline{};
    Clock::time_point m_timerAt{};
    bool m_timerArmed = false;
    // Read by the pools' threads too: queued work of a closed connection is dropped.
    std::atomic<bool> m_closed{false};
    bool m_headRequest = false;
    bool m_watching = false;  // watchPeer's wait is pending
    // This connection's shares of the buffer budgets.
    std::size_t m_heldBody = 0;
    std::size_t m_heldAnswer = 0;
    bool m_began = false;
    bool m_headerChecked = false;
    bool m_keepAlive = false;
    int m_served = 0;
    Clock::time_point m_started{};
    std::string m_logWhat;
    Request m_request;  // the one being served (a pool's is moved out of it)
    std::string m_head;
    std::string m_body;
    std::size_t m_drained = 0;
    std::size_t m_drainMax = 4u << 20;  // what linger reads at most before it resets
    std::array<char, 4096> m_sink{};
};

}  // namespace

void HttpServer::Impl::accept() {
    auto& loop = *loops[nextLoop];
    nextLoop = (nextLoop + 1) % loops.size();
    acceptor->async_accept(loop, [this](const error_code& ec, tcp::socket socket) {
        onAccept(ec, std::move(socket));
    });
}

void HttpServer::Impl::onAccept(const error_code& ec, tcp::socket socket) {
    if (stopping || !acceptor->is_open()) {
        return;
    }
    if (ec) {
        // Out of descriptors: wait a moment instead of spinning on the same error.
        acceptRetry->expires_after(std::chrono::milliseconds(50));
        acceptRetry->async_wait([this](const error_code& e) {
            if (!e && !stopping) {
                accept();
            }
        });
        return;
    }
    error_code aec;
    const auto remote = socket.remote_endpoint(aec);
    if (!aec) {
        const std::string peer = remote.address().to_string();
        if (admit(peer)) {
            const bool loopback = remote.address().is_loopback();
            auto exec = socket.get_executor();
            if (ssl) {
                auto c = std::make_shared<HttpConnection<tls::Stream>>(
                    *this, tls::Stream(std::move(socket), *ssl), peer, loopback);
                asio::post(exec, [c] { c->start(); });
            } else {
                auto c = std::make_shared<HttpConnection<tcp::socket>>(*this, std::move(socket),
                                                                       peer, loopback);
                asio::post(exec, [c] { c->start(); });
            }
        }
        // Over the limit: the socket closes here, before it costs anything more.
    }
    accept();
}

HttpServer::HttpServer(Service& service, HttpOptions options, std::ostream* log)
    : m_impl(std::make_unique<Impl>(service, std::move(options), log)) {}

HttpServer::~HttpServer() {
    stop();
}

int HttpServer::bind(const std::string& host, int port) {
    auto& impl = *m_impl;
    const auto fail = [&](const std::string& why) {
        return std::runtime_error("No se puede escuchar en " + host + ":" + std::to_string(port) +
                                  ": " + why);
    };
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) {
        throw fail("dirección no válida");
    }
    const tcp::endpoint ep(address, static_cast<unsigned short>(port));
    impl.acceptor.emplace(impl.acceptLoop);
    impl.acceptRetry.emplace(impl.acceptLoop);
    impl.acceptor->open(ep.protocol(), ec);
    if (!ec) {
#ifndef _WIN32
        // Lets a restarted server bind over its predecessor's closing connections. It never lets
        // two servers listen on one port (that would take SO_REUSEPORT, which is not set); on
        // Windows the same option would, so there it stays off.
        impl.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
#endif
        impl.acceptor->bind(ep, ec);
    }
    if (ec == asio::error::address_in_use) {
        throw fail("el puerto ya está en uso (¿otro servidor en marcha?)");
    }
    if (!ec) {
        impl.acceptor->listen(impl.options.backlog, ec);
    }
    if (ec) {
        throw fail(ec.message());
    }
    return impl.acceptor->local_endpoint().port();
}

bool HttpServer::run() {
    auto& impl = *m_impl;
    if (!impl.acceptor || !impl.acceptor->is_open()) {
        return false;
    }
    asio::post(impl.acceptLoop, [&impl] {
        if (!impl.stopping) {
            impl.accept();
        }
    });
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < impl.loops.size(); ++i) {
        threads.emplace_back([&impl, i] { impl.loops[i]->run(); });
    }
    threads.emplace_back([&impl] { impl.acceptLoop.run(); });
    impl.loops[0]->run();
    for (auto& t : threads) {
        t.join();
    }
    // The loops are done: their last lines are written now rather than by the log's thread.
    std::unique_lock lock(impl.logMutex);
    if (!impl.logPending.empty()) {
        impl.flushLog(lock);
    }
    return true;
}

void HttpServer::stop() {
    auto& impl = *m_impl;
    if (impl.stopping.exchange(true)) {
        return;
    }
    asio::post(impl.acceptLoop, [&impl] {
        error_code ignored;
        if (impl.acceptor) {
            impl.acceptor->close(ignored);
        }
    });
    impl.acceptLoop.stop();
    for (auto& loop : impl.loops) {
        loop->stop();
    }
}

std::size_t HttpServer::threads() const {
    return m_impl->loops.size();
}

std::size_t HttpServer::droppedWork() const {
    return m_impl->dropped;
}

std::size_t HttpServer::connections() const {
    return m_impl->open;
}

bool HttpServer::tls() const {
    return m_impl->ssl != nullptr;
}

}  // namespace server
