// HTTP load against the real front, in one process with it on loopback: plan latency at 1 to 512
// connections with varied inputs (never the same request twice in a row), GetPlan against a
// trivial endpoint, connect against a trivial POST of the same size, plan latency with 5,000 idle
// and 500 slow connections open against none, and HTTPS against plain HTTP. Prints Markdown
// tables for bench/README.md.
//   bench_server_load [SECONDS_PER_POINT] [--client-cores N]   (2 s; a quarter of the cores)
//   bench_server_load 10 --only plan|balance|scenario|trivial|connect|post N   one load alone
// The client is asynchronous (a few threads, each an event loop holding many connections) and
// runs on cores of its own, apart from the server's loops: a thread per connection beside the
// server would measure the client's scheduling as much as the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/http/httpserver.h"
#include "server/service/service.h"
#include "server/service/sessions.h"
#include "server/store/database.h"
#include "wire/codec.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

int dial(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One keep-alive client connection, blocking: only for taking a session before the runs.
class Link {
public:
    explicit Link(int port) : m_fd(dial(port)) {}
    ~Link() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Sends a request and reads its answer; returns the status (0 on a broken connection).
    int call(const std::string& request, std::string* pragma = nullptr) {
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<long>(request.size())) {
            return 0;
        }
        std::size_t end;
        while ((end = m_in.find("\r\n\r\n")) == std::string::npos) {
            if (!more()) {
                return 0;
            }
        }
        const std::string head = m_in.substr(0, end + 4);
        const auto cl = head.find("Content-Length: ");
        const std::size_t len =
            cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 16, nullptr, 10);
        while (m_in.size() < end + 4 + len) {
            if (!more()) {
                return 0;
            }
        }
        if (pragma != nullptr) {
            const auto p = head.find("Pragma: ");
            *pragma =
                p == std::string::npos ? "" : head.substr(p + 8, head.find("\r\n", p) - p - 8);
        }
        m_in.erase(0, end + 4 + len);
        return std::atoi(head.c_str() + 9);
    }

private:
    bool more() {
        char buf[16384];
        const long n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        m_in.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    int m_fd;
    std::string m_in;
};

std::string get(const std::string& path, const std::string& session) {
    return "GET " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\nPragma: dssession=" +
           session + "\r\n\r\n";
}

std::string post(const std::string& path, const std::string& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\nContent-Type: "
           "text/plain;charset=UTF-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string connectBody(const std::string& edition = "ToveGranos") {
    nlohmann::json s{{"DriverName", "Datasnap"},
                     {"CommunicationProtocol", "http"},
                     {"HostName", "127.0.0.1"},
                     {"Port", "8080"},
                     {"DatasnapContext", "datasnap/"},
                     {"Filters", "{}"},
                     {"DSProxyPort", "211"},
                     {"LoginPrompt", "False"},
                     {"ServerConnection", "TsmModulo.GetConnection" + edition}};
    return s.dump();
}

const std::string kConnectPath = "/datasnap/rest/DSAdmin/%22Connect%22/";
const std::string kTrivialPath = "/datasnap/rest/DSAdmin/GetPlatformName/";
const std::string kTrivialPost = "/datasnap/rest/DSAdmin/%22GetPlatformName%22/";

// Plan requests over every edition (a session for each) and all its crop types, six stations,
// sowing dates over ten years ("Año") or averages of 2 to 10 years ("Promedio"), areas and
// moistures: a fresh combination for every call. The balance and the scenario plans are drawn the
// same way.
struct PlanInputs {
    struct Edition {
        std::string name;
        std::string session;
        std::vector<std::string> types;
    };
    struct ScenarioKey {
        std::string key;
        int first = 0, last = 0;  // the years a sowing may fall in
    };
    enum class Kind { Mixed, Year, Average, Balance, Scenario };
    std::vector<Edition> editions;
    std::vector<ScenarioKey> scenarios;
    std::vector<std::string> stations{"76577", "76423", "76225", "76675", "76692", "76390"};

    std::string request(std::mt19937& rng, Kind kind) const {
        const Edition& e = editions[rng() % editions.size()];
        const auto& t = e.types[rng() % e.types.size()];
        const auto& s = stations[rng() % stations.size()];
        const bool average = kind == Kind::Average ||
                             ((kind == Kind::Mixed || kind == Kind::Balance) && rng() % 2 == 0);
        unsigned year = average ? 2 + rng() % 9 : 2010 + rng() % 10;
        const ScenarioKey* sc = nullptr;
        if (kind == Kind::Scenario) {
            sc = &scenarios[rng() % scenarios.size()];
            year = static_cast<unsigned>(sc->first) +
                   static_cast<unsigned>(rng() % static_cast<unsigned>(sc->last - sc->first + 1));
        }
        char date[40];
        std::snprintf(date, sizeof date, "%04u-%02u-%02u 00:00:00.000", year,
                      static_cast<unsigned>(1 + rng() % 12), static_cast<unsigned>(1 + rng() % 28));
        const std::string ha = std::to_string(0.10 + (rng() % 100) / 1000.0);
        const std::string hum = std::to_string(30 + rng() % 60);
        std::vector<std::string> params{t, s, date, ha, hum};
        const char* method = kind == Kind::Balance ? "GetBalance" : "GetPlan";
        if (sc != nullptr) {
            method = "GetPlanEscenario";
            params.push_back(sc->key);
        }
        return get(wire::methodPath("datasnap/", "TsmModulo", method, params), e.session);
    }
};

struct Figures {
    double rate = 0, p50 = 0, p99 = 0;
    long errors = 0;
    double serverCpuUs = 0;  // the server's CPU per answer: the process's less the client's
    double clientBusy = 0;   // the client threads' CPU over their wall time (1 = saturated)
};

double pct(std::vector<double>& v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double cpuSeconds(clockid_t id) {
    timespec t{};
    ::clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Which cores the server's loops and the client's threads run on: apart, so that neither takes
// the other's time (they still share the machine with whatever else runs on it).
struct Placement {
    std::vector<int> serverCores;
    std::vector<int> clientCores;
    std::size_t clientThreads = 1;
};

void pinTo(const std::vector<int>& cores) {
    if (cores.empty()) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int c : cores) {
        CPU_SET(c, &set);
    }
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

using Make = std::function<std::string(std::mt19937&)>;

// What one client thread measured.
struct Tally {
    std::vector<double> ms;
    long errors = 0;
    int live = 0;  // its connections still sending
};

// One client connection on a client thread's event loop, one request in flight: it sends the
// next request when the last answer is in (a closed loop), until the time is up. Stream is the
// plain socket or the TLS stream over it.
template <class Stream>
class Client : public std::enable_shared_from_this<Client<Stream>> {
public:
    Client(asio::io_context& io, asio::ssl::context* tls, tcp::endpoint ep, const Make& make,
           unsigned seed, Clock::time_point until, Tally& tally)
        : m_io(io),
          m_tls(tls),
          m_ep(ep),
          m_make(make),
          m_rng(seed),
          m_until(until),
          m_tally(tally) {}

    void start() {
        ++m_tally.live;
        open();
    }

private:
    static tcp::socket& lowest(tcp::socket& s) { return s; }
    static tcp::socket& lowest(asio::ssl::stream<tcp::socket>& s) { return s.next_layer(); }

    void open() {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            m_stream.emplace(m_io);
        } else {
            m_stream.emplace(m_io, *m_tls);
        }
        m_in.clear();
        lowest(*m_stream).async_connect(m_ep, [self = this->shared_from_this()](error_code ec) {
            if (ec) {
                return self->finish(true);
            }
            lowest(*self->m_stream).set_option(tcp::no_delay(true), ec);
            if constexpr (std::is_same_v<Stream, tcp::socket>) {
                self->next();
            } else {
                self->m_stream->async_handshake(
                    asio::ssl::stream_base::client, [self](error_code e) {
                        if (e) {
                            std::fprintf(stderr, "TLS handshake failed\n");
                            std::exit(1);
                        }
                        self->next();
                    });
            }
        });
    }

    void next() {
        if (Clock::now() >= m_until) {
            return finish(false);
        }
        m_request = m_make(m_rng);
        m_sent = Clock::now();
        asio::async_write(*m_stream, asio::buffer(m_request),
                          [self = this->shared_from_this()](error_code ec, std::size_t) {
                              if (ec) {
                                  return self->broken();
                              }
                              self->read();
                          });
    }

    void read() {
        m_stream->async_read_some(asio::buffer(m_buf),
                                  [self = this->shared_from_this()](error_code ec, std::size_t n) {
                                      if (ec) {
                                          return self->broken();
                                      }
                                      self->m_in.append(self->m_buf.data(), n);
                                      self->parse();
                                  });
    }

    void parse() {
        const std::size_t end = m_in.find("\r\n\r\n");
        if (end == std::string::npos) {
            return read();
        }
        const std::string_view head(m_in.data(), end + 4);
        const auto cl = head.find("Content-Length: ");
        const std::size_t len =
            cl == std::string::npos ? 0 : std::strtoul(m_in.c_str() + cl + 16, nullptr, 10);
        if (m_in.size() < end + 4 + len) {
            return read();
        }
        m_tally.ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - m_sent).count());
        if (std::atoi(m_in.c_str() + 9) != 200) {
            ++m_tally.errors;
        }
        // The server closes after its requests-per-connection limit: a new connection, as any
        // HTTP client opens.
        const bool closing = head.find("Connection: close") != std::string::npos;
        m_in.erase(0, end + 4 + len);
        if (closing) {
            error_code ignored;
            lowest(*m_stream).close(ignored);
            return open();
        }
        next();
    }

    void broken() {
        ++m_tally.errors;
        m_tally.ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - m_sent).count());
        error_code ignored;
        lowest(*m_stream).close(ignored);
        if (Clock::now() >= m_until) {
            return finish(false);
        }
        open();
    }

    void finish(bool failed) {
        if (failed) {
            ++m_tally.errors;
        }
        error_code ignored;
        lowest(*m_stream).close(ignored);
        --m_tally.live;
    }

    asio::io_context& m_io;
    asio::ssl::context* m_tls;
    tcp::endpoint m_ep;
    const Make& m_make;
    std::mt19937 m_rng;
    Clock::time_point m_until;
    Tally& m_tally;
    std::optional<Stream> m_stream;
    std::string m_request;
    std::string m_in;
    std::array<char, 16384> m_buf{};
    Clock::time_point m_sent{};
};

// Closed loop over `connections` connections spread over the client's threads, each thread an
// event loop on the client's cores.
Figures drive(const Placement& where, int port, asio::ssl::context* tls, int connections,
              double seconds, const Make& make) {
    const std::size_t nthreads =
        std::min<std::size_t>(where.clientThreads, static_cast<std::size_t>(connections));
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<Tally> tallies(nthreads);
    std::vector<double> clientCpu(nthreads, 0.0);
    for (std::size_t t = 0; t < nthreads; ++t) {
        loops.push_back(std::make_unique<asio::io_context>(1));
    }
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    const auto t0 = Clock::now();
    const auto until =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int c = 0; c < connections; ++c) {
        const auto t = static_cast<std::size_t>(c) % nthreads;
        const auto seed = static_cast<unsigned>(c * 7919 + 1);
        if (tls != nullptr) {
            std::make_shared<Client<asio::ssl::stream<tcp::socket>>>(*loops[t], tls, ep, make, seed,
                                                                     until, tallies[t])
                ->start();
        } else {
            std::make_shared<Client<tcp::socket>>(*loops[t], nullptr, ep, make, seed, until,
                                                  tallies[t])
                ->start();
        }
    }
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < nthreads; ++t) {
        threads.emplace_back([&, t] {
            pinTo(where.clientCores);
            ::pthread_setname_np(::pthread_self(), "load-client");  // apart in a profile
            const double c0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            loops[t]->run();
            clientCpu[t] = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - c0;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    std::vector<double> all;
    Figures f;
    double client = 0;
    for (std::size_t t = 0; t < nthreads; ++t) {
        all.insert(all.end(), tallies[t].ms.begin(), tallies[t].ms.end());
        f.errors += tallies[t].errors;
        client += clientCpu[t];
    }
    f.rate = static_cast<double>(all.size()) / seconds;
    f.serverCpuUs = all.empty() ? 0 : (cpu - client) * 1e6 / static_cast<double>(all.size());
    f.clientBusy = client / (wall * static_cast<double>(nthreads));
    f.p50 = pct(all, 0.5);
    f.p99 = pct(all, 0.99);
    return f;
}

void header() {
    std::printf(
        "| Load | Rate | p50 | p99 | Errors | Server CPU per answer | Client busy |\n"
        "|---|---|---|---|---|---|---|\n");
}

void row(const std::string& what, const Figures& f) {
    std::printf("| %s | %.0f req/s | %.3f ms | %.3f ms | %ld | %.1f µs | %.0f %% |\n", what.c_str(),
                f.rate, f.p50, f.p99, f.errors, f.serverCpuUs, f.clientBusy * 100);
    std::fflush(stdout);
}

std::vector<int> coreRange(int from, int to) {
    std::vector<int> v;
    for (int c = from; c < to; ++c) {
        v.push_back(c);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    // bench/run passes Google Benchmark's flags to every program: only a bare number counts here,
    // besides --client-cores N (0: no pinning, client and server share every core).
    double seconds = 2.0;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int clientCores = cores >= 4 ? (cores + 3) / 4 : 0;
    std::string only;  // --only KIND N: one load alone, for a profiler
    int onlyConnections = 32;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 2 < argc) {
            only = argv[++i];
            onlyConnections = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--client-cores" && i + 1 < argc) {
            clientCores = std::clamp(std::atoi(argv[++i]), 0, cores - 1);
        } else if (const double v = std::atof(argv[i]); v > 0 && argv[i][0] != '-') {
            seconds = v;
        }
    }
    Placement where;
    if (clientCores > 0) {
        where.serverCores = coreRange(0, cores - clientCores);
        where.clientCores = coreRange(cores - clientCores, cores);
        where.clientThreads = static_cast<std::size_t>(clientCores);
    } else {
        where.clientThreads = static_cast<std::size_t>(std::max(1, cores / 4));
    }
    const std::size_t serverLoops =
        where.serverCores.empty() ? static_cast<std::size_t>(cores) : where.serverCores.size();
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string db = TOVENAL_DB_PATH;
    server::Database database(db, serverLoops + 8);
    PlanInputs inputs;
    {
        auto c = database.acquire();
        auto e = c->prepare("SELECT DISTINCT EDICION FROM CULTIVO ORDER BY EDICION");
        while (e.step()) {
            PlanInputs::Edition ed;
            ed.name = e.text(0);
            auto s = c->prepare(
                "SELECT T.ID_TIPO FROM TIPO T JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO WHERE "
                "C.EDICION = ?");
            s.bind(1, ed.name);
            while (s.step()) {
                ed.types.push_back(s.text(0));
            }
            if (!ed.types.empty()) {
                inputs.editions.push_back(std::move(ed));
            }
        }
        auto sc = c->prepare("SELECT CLAVE, PERIODO_INICIO, PERIODO_FIN FROM ESCENARIO");
        while (sc.step()) {
            inputs.scenarios.push_back(
                {sc.text(0), static_cast<int>(sc.integer(1)), static_cast<int>(sc.integer(2))});
        }
    }
    server::SessionStore sessions(std::chrono::minutes(20), 100000);
    server::ServiceOptions so;
    so.today = [] { return server::CivilDate{2026, 6, 1}; };
    server::Service service(database, sessions, nullptr, so);

    // A throwaway certificate for the HTTPS figures.
    const auto dir =
        std::filesystem::temp_directory_path() / ("tovenal-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    const bool haveCert =
        std::system(
            ("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
             key + " -out " + cert + " >/dev/null 2>&1")
                .c_str()) == 0;

    // The server's loops are started from a thread already on the server's cores: they keep
    // that placement.
    auto serve = [&](server::HttpOptions o) {
        o.threads = serverLoops;
        auto h = std::make_unique<server::HttpServer>(service, o, nullptr);
        const int port = h->bind("127.0.0.1", 0);
        std::thread([p = h.get(), &where] {
            pinTo(where.serverCores);
            ::pthread_setname_np(::pthread_self(), "load-server");  // its loops inherit it
            p->run();
        }).detach();
        return std::make_pair(std::move(h), port);
    };
    server::HttpOptions plainOptions;
    plainOptions.maxConnectionsPerAddress = 100000;
    plainOptions.maxConnections = 100000;
    plainOptions.readTimeoutMs = 600000;
    plainOptions.requestDeadlineMs = 600000;
    // Named members rather than a structured binding: the lambdas below capture the port, and
    // clang 14 cannot capture a structured binding.
    auto served = serve(plainOptions);
    auto& plain = served.first;
    const int port = served.second;

    // A session for each edition; the trivial endpoint uses the first.
    for (auto& e : inputs.editions) {
        Link l(port);
        std::string pragma;
        l.call(post(kConnectPath, connectBody(e.name)), &pragma);
        e.session = wire::sessionFromPragma(pragma).value_or("");
    }
    const std::string session = inputs.editions.front().session;
    using Kind = PlanInputs::Kind;
    const auto plans = [&](Kind kind) {
        return Make([&inputs, kind](std::mt19937& rng) { return inputs.request(rng, kind); });
    };
    const Make plan = plans(Kind::Mixed);
    const Make trivial = [&](std::mt19937&) { return get(kTrivialPath, session); };
    const auto run = [&](int n, const Make& make, asio::ssl::context* tls = nullptr, int p = 0) {
        return drive(where, p == 0 ? port : p, tls, n, seconds, make);
    };

    const std::string body = connectBody();
    const Make connect = [&](std::mt19937&) { return post(kConnectPath, body); };
    const Make trivialPost = [&](std::mt19937&) { return post(kTrivialPost, body); };
    if (!only.empty()) {
        const Make balance = plans(Kind::Balance), scenario = plans(Kind::Scenario);
        const Make& make = only == "plan"       ? plan
                           : only == "balance"  ? balance
                           : only == "scenario" ? scenario
                           : only == "trivial"  ? trivial
                           : only == "connect"  ? connect
                                                : trivialPost;
        header();
        row(only + ", " + std::to_string(onlyConnections) + " connections",
            run(onlyConnections, make));
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (where.serverCores.empty()) {
        std::printf(
            "Server: %zu event loops; client: %zu threads (Asio, one request in flight "
            "per connection); no pinning, both on all %d cores.\n\n",
            serverLoops, where.clientThreads, cores);
    } else {
        std::printf(
            "Server: %zu event loops on cores 0-%d; client: %zu threads (Asio, one "
            "request in flight per connection) on cores %d-%d.\n\n",
            serverLoops, cores - clientCores - 1, where.clientThreads, cores - clientCores,
            cores - 1);
    }
    header();
    for (const int n : {1, 8, 32, 128, 512}) {
        row("GetPlan, varied inputs, " + std::to_string(n) + " connections", run(n, plan));
    }
    // The methods against each other and against the trivial endpoint, one after the other in
    // the same run, each over every edition with fresh inputs.
    const Figures t32 = run(32, trivial);
    const Figures p32 = run(32, plan);
    const Figures year32 = run(32, plans(Kind::Year));
    const Figures avg32 = run(32, plans(Kind::Average));
    const Figures bal32 = run(32, plans(Kind::Balance));
    const Figures sc32 = run(32, plans(Kind::Scenario));
    row("Trivial endpoint, 32 connections", t32);
    row("GetPlan, \"Año\" and \"Promedio\", 32 connections (again, same run)", p32);
    row("GetPlan, \"Año\" only, 32 connections", year32);
    row("GetPlan, \"Promedio\" only, 32 connections", avg32);
    row("GetBalance, \"Año\" and \"Promedio\", 32 connections", bal32);
    row("GetPlanEscenario, every scenario, 32 connections", sc32);
    std::printf(
        "\nServer CPU per answer, 32 connections, every edition: GetPlan / trivial endpoint "
        "%.2f; GetBalance / GetPlan %.2f; GetPlanEscenario / GetPlan %.2f; \"Promedio\" / "
        "\"Año\" %.2f (throughput GetPlan / trivial %.2f)\n\n",
        p32.serverCpuUs / t32.serverCpuUs, bal32.serverCpuUs / p32.serverCpuUs,
        sc32.serverCpuUs / p32.serverCpuUs, avg32.serverCpuUs / year32.serverCpuUs,
        p32.rate / t32.rate);

    const Figures conn1 = run(1, connect);
    const Figures triv1 = run(1, trivialPost);
    const Figures conn100 = run(100, connect);
    header();
    row("Connect, 1 connection", conn1);
    row("Trivial POST of the same body, 1 connection", triv1);
    row("Connect, 100 connections", conn100);
    std::printf(
        "\nConnect / trivial POST, 1 connection: p50 latency %.2f, server CPU per answer "
        "%.2f\n\n",
        conn1.p50 / triv1.p50, conn1.serverCpuUs / triv1.serverCpuUs);

    // Plans with nothing else open, then beside 5,000 idle and 500 slow connections.
    const Figures quiet = run(1, plan);
    std::vector<int> hostile;
    for (int i = 0; i < 5500; ++i) {
        const int fd = dial(port);
        if (fd < 0) {
            std::fprintf(stderr, "only %d hostile connections opened\n", i);
            break;
        }
        hostile.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const std::string req = "GET " + kTrivialPath + " HTTP/1.1\r\nHost: x\r\nX-Pad: ";
        for (std::size_t i = 0; !stop; ++i) {
            for (std::size_t k = 5000; k < hostile.size(); ++k) {
                const char ch = i < req.size() ? req[i] : 'a';
                ::send(hostile[k], &ch, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Figures crowded = run(1, plan);
    stop = true;
    trickle.join();
    header();
    row("GetPlan, 1 connection, nothing else open", quiet);
    row("GetPlan, 1 connection, beside " +
            std::to_string(std::min<std::size_t>(5000, hostile.size())) + " idle and " +
            std::to_string(hostile.size() > 5000 ? hostile.size() - 5000 : 0) + " slow connections",
        crowded);
    std::printf("\nWith / without them: p50 %.2f, p99 %.2f\n\n", crowded.p50 / quiet.p50,
                crowded.p99 / quiet.p99);
    for (const int fd : hostile) {
        ::close(fd);
    }

    if (haveCert) {
        server::HttpOptions tlsOptions = plainOptions;
        tlsOptions.tlsCertFile = cert;
        tlsOptions.tlsKeyFile = key;
        auto [secure, tport] = serve(tlsOptions);
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        ctx.set_verify_mode(asio::ssl::verify_none);  // a throwaway certificate
        const Figures h32 = run(32, plan, &ctx, tport);
        const Figures p = run(32, plan);
        header();
        row("GetPlan over HTTPS (TLS 1.3), 32 kept-alive connections", h32);
        row("GetPlan over plain HTTP, 32 connections", p);
        std::printf("\nHTTPS / HTTP (throughput): %.2f\n", h32.rate / p.rate);
        secure->stop();
    }
    std::filesystem::remove_all(dir);
    plain->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fflush(stdout);
    std::_Exit(0);  // the servers' threads were detached
}
