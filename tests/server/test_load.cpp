// Load and faults on loopback, bounded in count and time: many concurrent clients with every
// answer checked, and plans still served while thousands of idle or slow connections are open.
// Figures are printed, never asserted; only correctness and generous bounds are.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

#include "server/plan/planner.h"
#include "support.h"
#include "wire/codec.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Work {
    std::vector<std::string> types;
    std::vector<std::string> stations{"76577", "76423", "76225", "76675", "76692", "76390"};
};

TEST(Load, ManyConcurrentClientsEveryAnswerChecked) {
    LiveServer srv;
    Work w;
    {
        auto db = srv.db().acquire();
        auto s = db->prepare(
            "SELECT T.ID_TIPO FROM TIPO T JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO WHERE "
            "C.EDICION = 'ToveGranos'");
        while (s.step()) {
            w.types.push_back(s.text(0));
        }
    }
    constexpr int kClients = 32;
    const auto until = Clock::now() + std::chrono::seconds(4);
    std::mutex mu;
    std::vector<double> latencies;
    std::atomic<int> requests{0}, errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            auto c = srv.client();
            const std::string session = connect(*c, "ToveGranos", srv.port());
            std::vector<double> mine;
            while (Clock::now() < until) {
                const int kind = static_cast<int>(rng() % 10);
                std::string path;
                if (kind < 7) {
                    const bool average = kind == 0;
                    char fecha[32];
                    std::snprintf(fecha, sizeof fecha, "%04d-%02d-%02d 00:00:00.000",
                                  average ? 2 + static_cast<int>(rng() % 9)
                                          : 2016 + static_cast<int>(rng() % 10),
                                  1 + static_cast<int>(rng() % 12),
                                  1 + static_cast<int>(rng() % 28));
                    path = planPath(w.types[rng() % w.types.size()],
                                    w.stations[rng() % w.stations.size()], fecha, "0.14",
                                    std::to_string(rng() % 101));
                } else {
                    static const char* p[] = {"dspSuelos", "dspSistemas", "dspCultivo",
                                              "dspEstado"};
                    path = std::string("/datasnap/rest/TsmModulo/AS_GetRecords/") + p[rng() % 4] +
                           "/-1/1/";
                }
                const auto t0 = Clock::now();
                const Answer a = send(*c, "GET", path, {}, sessionHeader(session));
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                ++requests;
                bool good = a.status == 200 && a.body.is_object() && a.body.contains("result");
                if (good) {
                    try {
                        const auto& r = a.body["result"];
                        const values::Packet p = wire::decodeTable(kind < 7 ? r[0] : r[1]);
                        good = kind < 7 ? p.fields.size() == server::planFields().size()
                                        : !p.rows.empty();
                    } catch (const std::exception&) {
                        good = false;
                    }
                }
                if (!good) {
                    ++errors;
                    ADD_FAILURE() << a.status << " " << path << " " << a.raw.substr(0, 200);
                }
            }
            std::lock_guard lock(mu);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::printf(
        "load: %d clients, %d requests, %d errors, latency ms p50 %.2f p90 %.2f p99 %.2f max "
        "%.2f, %zu server threads\n",
        kClients, requests.load(), errors.load(), percentile(latencies, 0.5),
        percentile(latencies, 0.9), percentile(latencies, 0.99), percentile(latencies, 1.0),
        srv.http().threads());
    EXPECT_EQ(errors, 0);
    EXPECT_GT(requests, kClients);
}

// True when the server has closed the connection (a read sees the end or an error).
bool closedByServer(int fd) {
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[512];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return true;
        }
        if (n < 0) {
            return false;
        }
    }
}

// Enough descriptors for both ends of every connection the test opens; false when the system
// does not allow that many.
bool raiseDescriptorLimit(rlim_t wanted) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < wanted) {
        r.rlim_cur = std::min(wanted, r.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &r);
        ::getrlimit(RLIMIT_NOFILE, &r);
    }
    return r.rlim_cur >= wanted;
}

// Slow clients send a request one byte at a time and never finish it.
class Trickle {
public:
    explicit Trickle(std::vector<int> fds) : m_fds(std::move(fds)), m_thread([this] { run(); }) {}
    ~Trickle() {
        m_stop = true;
        m_thread.join();
    }

private:
    void run() {
        const std::string req =
            "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\nHost: x\r\nX-Pad: ";
        for (std::size_t i = 0; !m_stop; ++i) {
            for (const int fd : m_fds) {
                const char ch = i < req.size() ? req[i] : 'a';
                ::send(fd, &ch, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            for (int t = 0; t < 10 && !m_stop; ++t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(Load, PlansAreServedWhileThousandsOfIdleAndSlowConnectionsAreHeld) {
    if (!raiseDescriptorLimit(12000)) {
        GTEST_SKIP() << "the descriptor limit (ulimit -Hn) is below 12000: 5,500 held connections "
                        "not tested";
    }
    ServerOptions o;
    // Long enough that every hostile connection is still held while the plans run.
    o.http.readTimeoutMs = 120000;
    o.http.requestDeadlineMs = 120000;
    o.http.threads = 4;
    LiveServer srv(o);
    const std::string maize =
        typeId(*srv.db().acquire(), "Grano ciclo intermedio", "Gravedad", "ToveGranos");

    // 5,000 idle and 500 slow connections from 55 addresses, 100 each: under the per-address
    // limit, far over any thread count.
    std::vector<int> idle, slow;
    for (int i = 0; i < 5500; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i / 100);
        const int fd = openRawSocket(srv.port(), 0, from);
        ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
        (i < 5000 ? idle : slow).push_back(fd);
    }
    Trickle trickle(slow);
    // The server holds them all.
    for (int i = 0; i < 200 && srv.http().connections() < 5500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(srv.http().connections(), 5500u);

    auto c = srv.client();
    const std::string s = connect(*c, "ToveGranos", srv.port());
    for (int i = 0; i < 20; ++i) {
        const std::string day = "2024-04-" + std::string(i + 1 < 10 ? "0" : "") +
                                std::to_string(i + 1) + " 00:00:00.000";
        const Answer a =
            send(*c, "GET", planPath(maize, "76577", day, "0.14", "60"), {}, sessionHeader(s));
        ASSERT_EQ(a.status, 200) << a.raw.substr(0, 200);
        EXPECT_TRUE(a.body.contains("result"));
    }
    EXPECT_EQ(srv.http().threads(), 4u);
    for (const int fd : idle)
        ::close(fd);
    for (const int fd : slow)
        ::close(fd);
}

TEST(Load, IdleSlowAndExcessConnectionsAreCut) {
    ServerOptions o;
    o.http.readTimeoutMs = 800;
    o.http.requestDeadlineMs = 1500;
    o.http.maxConnectionsPerAddress = 40;
    LiveServer srv(o);
    std::vector<int> idle, slow;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(openRawSocket(srv.port(), 0, "127.0.2.1"));
        slow.push_back(openRawSocket(srv.port(), 0, "127.0.2.1"));
    }
    // The address is at its limit: one more is closed at once, another address is still served.
    const int extra = openRawSocket(srv.port(), 0, "127.0.2.1");
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(closedByServer(extra));
    ::close(extra);
    auto c = srv.client();
    EXPECT_EQ(send(*c, "GET", "/datasnap/rest/DSAdmin/GetPlatformName/").status, 200);
    int idleClosed = 0, slowClosed = 0;
    {
        Trickle trickle(slow);
        // Past the read timeout and the request deadline, every one of them is gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        for (const int fd : idle) {
            idleClosed += closedByServer(fd) ? 1 : 0;
        }
        for (const int fd : slow) {
            slowClosed += closedByServer(fd) ? 1 : 0;
        }
    }
    for (const int fd : idle)
        ::close(fd);
    for (const int fd : slow)
        ::close(fd);
    EXPECT_EQ(idleClosed, 20);
    EXPECT_EQ(slowClosed, 20);
    EXPECT_EQ(srv.http().connections(), 1u);  // the client's kept-alive connection
}

}  // namespace
