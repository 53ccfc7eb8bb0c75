// Plan latency beside each attack of the second hostile pass, against none, with the server's
// resident memory: the real front and service in this process on loopback, one plan client
// (keep-alive, a fresh plan every call) and the attackers on threads of their own. Also the CPU
// one hostile delta costs. Prints Markdown tables for bench/README.md.
//   bench_server_hostile [SECONDS_PER_ATTACK]   (3 s)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/http/httpserver.h"
#include "server/service/editors.h"
#include "server/service/service.h"
#include "server/service/sessions.h"
#include "server/store/database.h"
#include "wire/codec.h"

namespace {

using Clock = std::chrono::steady_clock;

int dial(int port, const char* from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from != nullptr) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &src.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    }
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
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one answer (headers and a Content-Length body); its status, 0 when the peer closed first.
int readAnswer(int fd, std::string& in, std::string* head = nullptr) {
    char buf[16384];
    for (;;) {
        const auto end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            const auto cl = in.find("Content-Length: ");
            const std::size_t len = cl != std::string::npos && cl < end
                                        ? std::strtoul(in.c_str() + cl + 16, nullptr, 10)
                                        : 0;
            if (in.size() >= end + 4 + len) {
                const int status = std::atoi(in.c_str() + 9);
                if (head != nullptr) {
                    *head = in.substr(0, end);
                }
                in.erase(0, end + 4 + len);
                return status;
            }
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return 0;
        }
        in.append(buf, static_cast<std::size_t>(n));
    }
}

// One request on a connection of its own, the answer read until the server closes.
int once(int port, const std::string& bytes, const char* from = nullptr) {
    const int fd = dial(port, from);
    if (fd < 0) {
        return -1;
    }
    sendAll(fd, bytes);
    std::string in;
    const int status = readAnswer(fd, in);
    ::close(fd);
    return status;
}

std::string get(const std::string& path, const std::string& session) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\nPragma: dssession=" + session + "\r\n\r\n";
}

std::string post(const std::string& path, const std::string& body, const std::string& extra = {}) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kConnect = "/datasnap/rest/DSAdmin/%22Connect%22/";
const std::string kApply = "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/-1/";
const std::string kSettings = R"({"DriverName":"Datasnap","HostName":"127.0.0.1","Port":"8080",)"
                              R"("ServerConnection":"TsmModulo.GetConnectionToveGranos"})";
const std::string kEditor =
    "Authorization: Basic YW5hOmNsYXZlLWRlLWFuYQ==\r\n";  // ana:clave-de-ana

std::string sessionOf(int port, const std::string& extra = {}) {
    const int fd = dial(port);
    sendAll(fd, post(kConnect, kSettings, extra));
    std::string in, head;
    readAnswer(fd, in, &head);
    ::close(fd);
    const auto at = head.find("dssession=");
    return at == std::string::npos ? "" : head.substr(at + 10, head.find(',', at) - at - 10);
}

long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::string wideDelta() {
    std::string d = R"({"table":[["RowState",6,1,0,0,0,0,0,false,false,0,false,false])";
    for (int i = 0; i < 6000; ++i) {
        d += R"(,["C)" + std::to_string(i) + R"(",6,1,0,0,0,0,0,true,false,0,false,false])";
    }
    d += R"(],"RowState":[])";
    for (int i = 0; i < 6000; ++i) {
        d += ",\"C" + std::to_string(i) + "\":[]";
    }
    d += R"(,"keys":["C1")";
    for (int i = 1; i < 100000; ++i) {
        d += ",\"C1\"";
    }
    return d + "]}";
}

std::string tallDelta() {
    std::string d = R"({"table":[["RowState",6,1,0,0,0,0,0,false,false,0,false,false],)"
                    R"(["ID_SUELO",1,2,0,0,38,0,0,false,false,0,false,false]],"RowState":[1)";
    std::string nulls = "null";
    for (int i = 1; i < 145000; ++i) {
        d += ",1";
        nulls += ",null";
    }
    return d + R"(],"ID_SUELO":[)" + nulls + "]}";
}

struct Server {
    std::unique_ptr<server::SessionStore> sessions;
    std::unique_ptr<server::Service> service;
    std::unique_ptr<server::HttpServer> http;
    std::thread thread;
    int port = 0;
};

struct Row {
    std::string attack;
    double attackRate = 0;
    double p50 = 0, p99 = 0;
    long peakRss = 0;
    std::string note;
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    for (int i = 1; i < argc; ++i) {
        if (const double v = std::atof(argv[i]); v > 0 && argv[i][0] != '-') {
            seconds = v;
        }
    }
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    ::signal(SIGPIPE, SIG_IGN);

    const auto dir =
        std::filesystem::temp_directory_path() / ("tovenal-hostile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string db = (dir / "tovenal.db").string();
    std::filesystem::copy_file(TOVENAL_DB_PATH, db);
    const std::string editorsFile = (dir / "editores").string();
    server::EditorList::addToFile(editorsFile, "ana", "clave-de-ana", 1000);
    const server::EditorList editors = server::EditorList::load(editorsFile);
    const std::size_t loops = std::max(2u, std::thread::hardware_concurrency() / 2);
    server::Database database(db, loops + 8);
    std::vector<std::string> types;
    {
        auto c = database.acquire();
        auto s = c->prepare(
            "SELECT T.ID_TIPO FROM TIPO T JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO WHERE "
            "C.EDICION = 'ToveGranos'");
        while (s.step()) {
            types.push_back(s.text(0));
        }
    }
    server::ServiceOptions so;
    so.today = [] { return server::CivilDate{2026, 6, 1}; };
    // Two servers on the same store: ids held in memory, and signed tokens (for closed ones).
    const auto start = [&](bool signedTokens) {
        auto s = std::make_unique<Server>();
        s->sessions = std::make_unique<server::SessionStore>(std::chrono::minutes(20), 10000);
        if (signedTokens) {
            s->sessions->useSigningKey(std::string(40, 'k'));
        }
        s->service = std::make_unique<server::Service>(database, *s->sessions, &editors, so);
        server::HttpOptions o;
        o.threads = loops;
        o.maxConnections = 100000;
        o.maxConnectionsPerAddress = 100000;
        s->http = std::make_unique<server::HttpServer>(*s->service, o, nullptr);
        s->port = s->http->bind("127.0.0.1", 0);
        s->thread = std::thread([p = s->http.get()] { p->run(); });
        return s;
    };
    auto plain = start(false);
    auto signedServer = start(true);

    const std::string wide = wideDelta(), tall = tallDelta();
    // CPU of one hostile delta, the client's sending included, one at a time.
    std::printf("| Delta (1 MB) | Session | Answer | CPU per request |\n|---|---|---|---|\n");
    for (const auto& [what, body, editor] :
         std::vector<std::tuple<const char*, const std::string*, bool>>{
             {"6,000 columns, 100,000 keys", &wide, false},
             {"6,000 columns, 100,000 keys", &wide, true},
             {"145,000 rows", &tall, false},
             {"145,000 rows", &tall, true}}) {
        const std::string session = sessionOf(plain->port, editor ? kEditor : "");
        const std::string request =
            post(kApply, *body, "Pragma: dssession=" + session + "\r\nConnection: close\r\n");
        int status = 0;
        const double c0 = cpuSeconds();
        for (int i = 0; i < 3; ++i) {
            status = once(plain->port, request);
        }
        std::printf("| %s | %s | %d | %.2f ms |\n", what, editor ? "editor" : "anonymous", status,
                    (cpuSeconds() - c0) * 1000 / 3);
    }
    std::printf("\n");

    const auto measure = [&](Server& srv, const std::string& name, int attackers,
                             const std::function<bool(int, std::mt19937&)>& attack,
                             const std::string& note = {}) {
        std::atomic<bool> stop{false};
        std::atomic<long> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < attackers; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 rng(static_cast<unsigned>(t + 1));
                while (!stop) {
                    done += attack(t, rng) ? 1 : 0;
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string session = sessionOf(srv.port);
        int fd = dial(srv.port);
        std::mt19937 rng(7);
        std::vector<double> ms;
        long peak = rssKiB();
        const long done0 = done;
        const auto t0 = Clock::now();
        const auto until = t0 + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(seconds));
        std::string in;
        while (Clock::now() < until) {
            char date[40];
            std::snprintf(date, sizeof date, "%04u-%02u-%02u 00:00:00.000",
                          static_cast<unsigned>(2010 + rng() % 10),
                          static_cast<unsigned>(1 + rng() % 12),
                          static_cast<unsigned>(1 + rng() % 28));
            const std::string path =
                wire::methodPath("datasnap/", "TsmModulo", "GetPlan",
                                 {types[rng() % types.size()], "76577", date, "0.14", "60"});
            const auto s0 = Clock::now();
            sendAll(fd, get(path, session));
            int status = readAnswer(fd, in);
            if (status == 0) {  // the server's limit of requests per connection
                ::close(fd);
                fd = dial(srv.port);
                in.clear();
                sendAll(fd, get(path, session));
                status = readAnswer(fd, in);
            }
            if (status != 200) {
                std::fprintf(stderr, "%s: a plan failed (%d)\n", name.c_str(), status);
            }
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
            if (ms.size() % 50 == 0) {
                peak = std::max(peak, rssKiB());
            }
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const long attacks = done - done0;
        stop = true;
        for (auto& t : threads) {
            t.join();
        }
        ::close(fd);
        return Row{name,
                   static_cast<double>(attacks) / wall,
                   pct(ms, 0.5),
                   pct(ms, 0.99),
                   std::max(peak, rssKiB()),
                   note};
    };

    std::vector<Row> rows;
    const auto none = [](int, std::mt19937&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
    };
    measure(*plain, "warm-up", 1, none);  // the plan cache filled, the loops' threads awake
    rows.push_back(measure(*plain, "none", 1, none));
    const std::string reader = sessionOf(plain->port);
    const std::string editor = sessionOf(plain->port, kEditor);
    const auto deltaAttack = [&](const std::string& body, const std::string& session) {
        const std::string request =
            post(kApply, body, "Pragma: dssession=" + session + "\r\nConnection: close\r\n");
        return [&, request](int, std::mt19937&) { return once(plain->port, request) > 0; };
    };
    rows.push_back(measure(*plain, "wide deltas (6,000 columns, 100,000 keys), editor, 16 threads",
                           16, deltaAttack(wide, editor)));
    rows.push_back(
        measure(*plain, "wide deltas, anonymous, 16 threads", 16, deltaAttack(wide, reader)));
    rows.push_back(measure(*plain, "tall deltas (145,000 rows), editor, 16 threads", 16,
                           deltaAttack(tall, editor)));
    rows.push_back(
        measure(*plain, "tall deltas, anonymous, 16 threads", 16, deltaAttack(tall, reader)));
    const std::string unknown =
        post(kConnect, kSettings,
             "Authorization: Basic bmFkaWU6YWRpdmluYQ==\r\nConnection: close\r\n");  // nadie
    rows.push_back(measure(*plain,
                           "connects of unknown editors (a full derivation each), 8 threads", 8,
                           [&](int, std::mt19937&) { return once(plain->port, unknown) > 0; }));
    // Sessions used once, from ten addresses; a fresh connect must still be served.
    std::atomic<long> refused{0};
    const std::string connectOnce = post(kConnect, kSettings);
    rows.push_back(
        measure(*plain, "sessions used once from 10 addresses, 4 threads", 4,
                [&](int t, std::mt19937& rng) {
                    const std::string from = "127.0.1." + std::to_string(1 + (t * 3 + rng()) % 10);
                    const int fd = dial(plain->port, from.c_str());
                    if (fd < 0) {
                        return false;
                    }
                    sendAll(fd, connectOnce);
                    std::string in, head;
                    const int status = readAnswer(fd, in, &head);
                    refused += status == 200 ? 0 : 1;
                    const auto at = head.find("dssession=");
                    if (at != std::string::npos) {
                        sendAll(fd, get("/datasnap/rest/TsmModulo/GetEscenarios/",
                                        head.substr(at + 10, head.find(',', at) - at - 10)));
                        readAnswer(fd, in);
                    }
                    ::close(fd);
                    return true;
                }));
    rows.back().note = std::to_string(refused.load()) + " connects refused; " +
                       std::to_string(plain->sessions->size()) + " sessions held";
    // Bodies of 1 MiB - 1 sent whole but for their last byte, 2,000 connections.
    rows.push_back(measure(
        *plain, "2,000 connections each holding 1 MiB - 1 of body", 1, [&](int, std::mt19937&) {
            static const std::string body(1048575 - 1, ' ');
            const std::string start =
                "POST " + kConnect + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1048575\r\n\r\n";
            std::vector<int> fds;
            int busy = 0;
            for (int i = 0; i < 2000; ++i) {
                const int fd = dial(plain->port);
                if (fd < 0) {
                    break;
                }
                ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
                ::send(fd, body.data(), body.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                fds.push_back(fd);
            }
            for (const int fd : fds) {
                char buf[256];
                const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                busy += n > 12 && std::atoi(buf + 9) == 503 ? 1 : 0;
                ::close(fd);
            }
            std::printf("(held bodies: %d of %zu refused with 503)\n", busy, fds.size());
            return true;
        }));
    // Smuggling framings and methods that are none, at full rate.
    const std::vector<std::string> framings = {
        post(kConnect, "GET / HTTP/1.1\r\n\r\n", "Transfer-Encoding: chunked, identity\r\n"),
        "get /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\nHost: x\r\n\r\n",
        post(kConnect, "{}", "Content-Length: 2\r\n")};
    rows.push_back(measure(*plain, "smuggling framings and unknown methods, 4 threads", 4,
                           [&](int, std::mt19937& rng) {
                               return once(plain->port, framings[rng() % framings.size()]) > 0;
                           }));
    // Signed tokens: after 60,000 connects and closes, one closed token sent again and again.
    measure(*signedServer, "warm-up", 1, none);
    const Row signedIdle = measure(*signedServer, "none (signed sessions)", 1, none);
    {
        const int fd = dial(signedServer->port);
        std::string in;
        for (int i = 0; i < 60000; ++i) {
            sendAll(fd, post(kConnect, kSettings));
            std::string head;
            readAnswer(fd, in, &head);
            const auto at = head.find("dssession=");
            if (at != std::string::npos) {
                const std::string s = head.substr(at + 10, head.find(',', at) - at - 10);
                sendAll(fd, get("/datasnap/rest/CloseSession/", s));
                readAnswer(fd, in);
            }
            if (i % 400 == 399) {  // a fresh connection before the requests' limit of one
                ::close(fd);
                const int again = dial(signedServer->port);
                ::dup2(again, fd);
                ::close(again);
                in.clear();
            }
        }
        ::close(fd);
    }
    const std::string closed = sessionOf(signedServer->port);
    once(signedServer->port, get("/datasnap/rest/CloseSession/", closed));
    rows.push_back(signedIdle);
    // Paced at 1,000 a second (the fault took plans from 103k/s to 2.8k/s at 280 a second):
    // unpaced, any cheap request at 100,000 a second competes with plans for the loops.
    rows.push_back(measure(*signedServer,
                           "a closed token re-sent after 60,000 closes, 1,000 a second", 1,
                           [&](int, std::mt19937&) {
                               std::this_thread::sleep_for(std::chrono::microseconds(1000));
                               thread_local int fd = -1;
                               thread_local std::string in;
                               thread_local int sent = 0;
                               if (fd < 0 || sent++ > 900) {
                                   if (fd >= 0) {
                                       ::close(fd);
                                   }
                                   fd = dial(signedServer->port);
                                   in.clear();
                                   sent = 0;
                               }
                               sendAll(fd, get("/datasnap/rest/CloseSession/", closed));
                               return readAnswer(fd, in) == 403;
                           }));

    rows.push_back(measure(*plain, "none, again at the end", 1, none));
    const double idle = rows.front().p50;
    std::printf(
        "| Attack | Attack requests/s | Plan p50 | Plan p99 | p50 / idle | Peak RSS (process) | "
        "Note |\n|---|---|---|---|---|---|---|\n");
    for (const auto& row : rows) {
        const double base = row.attack.find("signed") != std::string::npos ||
                                    row.attack.find("closed token") != std::string::npos
                                ? signedIdle.p50
                                : idle;
        std::printf("| %s | %.0f | %.3f ms | %.3f ms | %.2f | %ld MB | %s |\n", row.attack.c_str(),
                    row.attackRate, row.p50, row.p99, row.p50 / base, row.peakRss / 1024,
                    row.note.c_str());
    }
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
    std::_Exit(0);  // the servers' threads are still running
}
