// A bounded soak of the real tovenal-server on loopback: for a minute (TOVENAL_SOAK_SECONDS),
// normal clients plan and read catalogues while hostile ones send compressed, oversized and
// malformed requests, header floods, idle and trickling connections, connect floods and wrong
// passwords, smuggling framings and unknown methods, deltas built to cost CPU or a large answer
// (anonymous and as an editor), floods of password checks for unknown names, sessions used once
// from many addresses, closed tokens sent again and again, and bodies held half sent. Every
// normal answer must be the one the same request got before the storm, the server's resident
// memory at the end must be within 20 % of what it was once warmed up and never reach 1 GB.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "support.h"
#include "wire/codec.h"

extern char** environ;

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Resident memory of a process, KiB (0 when it cannot be read).
long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// Sends a request and reads until the server closes; returns the status line's code.
int hostileCall(int port, const std::string& bytes) {
    const int fd = openRawSocket(port, 5);
    if (fd < 0) {
        return -1;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(got.c_str() + 9) : 0;
}

class Server {
public:
    Server(const TempDir& dir, const std::string& db) : m_err(dir.file("server.err")) {
        std::vector<std::string> args = {
            std::string(std::getenv("TOVENAL_BIN_DIR") ? std::getenv("TOVENAL_BIN_DIR") : "bin") +
                "/tovenal-server",
            "--listen",
            "127.0.0.1",
            "--port",
            "0",
            "--db",
            db,
            "--today",
            "2026-06-01",
            "--quiet",
            "--threads",
            "2",
            "--max-sessions",
            "2000",
            "--read-timeout-ms",
            "1500",
            "--request-deadline-ms",
            "2000",
            "--editors",
            dir.file("editores"),
            "--session-key",
            dir.file("clave")};
        writeFile(dir.file("clave"), std::string(48, 'k'));
        ::chmod(dir.file("clave").c_str(), 0600);
        server::EditorList::addToFile(dir.file("editores"), "ana", "clave-de-ana", 1000);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // A small allocator quarantine under the sanitizers, so that resident memory follows what
        // the server holds rather than what the sanitizer keeps back.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) {
                env.emplace_back(*e);
            }
        }
        env.emplace_back(
            "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=1:thread_local_quarantine_size_kb=64");
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        const std::string mark = "escuchando en http://127.0.0.1:";
        for (int i = 0; i < 600 && m_port == 0; ++i) {
            const std::string e = readAll(m_err);
            if (const auto at = e.find(mark); at != std::string::npos) {
                m_port = std::atoi(e.c_str() + at + mark.size());
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ~Server() {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    std::string err() const { return readAll(m_err); }

private:
    std::string m_err;
    pid_t m_pid = -1;
    int m_port = 0;
};

TEST(Soak, MixedHostileAndNormalTrafficKeepsAnswersRightAndMemoryFlat) {
    const char* env = std::getenv("TOVENAL_SOAK_SECONDS");
    const int seconds = env != nullptr ? std::max(10, std::atoi(env)) : 60;
    TempDir dir;
    const std::string db = copyOfBundledDb(dir);
    Server srv(dir, db);
    ASSERT_GT(srv.port(), 0) << srv.err();
    const int port = srv.port();

    // The normal requests and the answers they get before any hostile traffic.
    std::vector<std::string> plans;
    {
        server::Database d(db);
        auto c = d.acquire();
        auto s = c->prepare(
            "SELECT T.ID_TIPO FROM TIPO T JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO WHERE "
            "C.EDICION = 'ToveGranos' ORDER BY T.ID_TIPO LIMIT 6");
        const char* stations[] = {"76577", "76423", "76225"};
        for (int i = 0; s.step(); ++i) {
            for (const char* st : stations) {
                plans.push_back(planPath(s.text(0), st,
                                         "2024-0" + std::to_string(3 + i % 5) + "-10 00:00:00.000",
                                         "0.14", std::to_string(40 + 5 * i)));
            }
        }
    }
    ASSERT_FALSE(plans.empty());
    std::map<std::string, std::string> expected;
    std::vector<double> idleMs;  // plan latency before the storm, then during it
    std::vector<double> stormMs;
    std::mutex stormMutex;
    {
        httplib::Client c("127.0.0.1", port);
        c.set_tcp_nodelay(true);
        const std::string s = connect(c, "ToveGranos", port);
        for (int pass = 0; pass < 3; ++pass) {
            for (const auto& p : plans) {
                const auto t0 = Clock::now();
                const Answer a = send(c, "GET", p, {}, sessionHeader(s));
                idleMs.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                ASSERT_EQ(a.status, 200) << p << a.raw.substr(0, 200);
                expected[p] = a.raw;
            }
        }
        expected["suelos"] =
            send(c, "GET", "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/1/", {},
                 sessionHeader(s))
                .raw;
    }

    std::atomic<bool> stop{false};
    std::atomic<long> normal{0}, wrong{0}, hostile{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            while (!stop) {
                httplib::Client c("127.0.0.1", port);
                c.set_tcp_nodelay(true);
                c.set_read_timeout(10, 0);
                c.set_keep_alive(true);
                const std::string s = connect(c, "ToveGranos", port);
                for (int i = 0; i < 20 && !stop; ++i) {
                    const auto& p = plans[rng() % plans.size()];
                    const auto t0 = Clock::now();
                    const Answer a = send(c, "GET", p, {}, sessionHeader(s));
                    {
                        std::lock_guard lock(stormMutex);
                        stormMs.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    }
                    wrong += a.raw == expected[p] ? 0 : 1;
                    ++normal;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                const Answer cat =
                    send(c, "GET", "/datasnap/rest/TsmModulo/AS_GetRecords/dspSuelos/-1/1/", {},
                         sessionHeader(s));
                wrong += cat.raw == expected["suelos"] ? 0 : 1;
                ++normal;
                // A client that is done says so, as the program does at exit.
                wrong +=
                    send(c, "GET", "/datasnap/rest/CloseSession/", {}, sessionHeader(s)).status ==
                            200
                        ? 0
                        : 1;
            }
        });
    }
    // Requests an attacker sends, each with the status it must get.
    const std::string connectPath = "/datasnap/rest/DSAdmin/%22Connect%22/";
    std::string flood = "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 4000; ++i) {
        flood += "a:b\r\n";
    }
    std::string chunks = "POST " + connectPath + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 20; ++i) {
        chunks += "10000\r\n" + std::string(0x10000, '[') + "\r\n";
    }
    const std::string settings = connectSettings("ToveGranos", port).dump();
    const std::vector<std::pair<std::string, int>> attacks = {
        {"POST " + connectPath +
             " HTTP/1.1\r\nContent-Encoding: br\r\nContent-Length: 4\r\n\r\n\x1b\xff\xff\x7f",
         415},
        {chunks, 413},
        {flood + "\r\n", 431},
        {"GARBAGE\r\nPragma: dssession=0123\r\n\r\n", 400},
        {"POST " + connectPath + " HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
         400},
        {"POST " + connectPath + " HTTP/1.1\r\nAuthorization: Basic ====\r\nContent-Length: " +
             std::to_string(settings.size()) + "\r\nConnection: close\r\n\r\n" + settings,
         401},
        {"POST " + connectPath +
             " HTTP/1.1\r\nAuthorization: Basic YW5hOm5vcGU=\r\n"
             "Content-Length: " +
             std::to_string(settings.size()) + "\r\nConnection: close\r\n\r\n" + settings,
         -401},  // a wrong password: 401, or 429 once the guessing is slowed
        {"POST " + connectPath + " HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n\r\n" +
             "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\n\r\n",
         400},
        {"POST " + connectPath + " HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n" +
             "GET /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\n\r\n",
         400},
        {"get /datasnap/rest/DSAdmin/GetPlatformName/ HTTP/1.1\r\n\r\n", 501},
    };
    std::mutex mismatchMutex;
    std::set<std::string> mismatches;
    threads.emplace_back([&] {
        std::vector<int> idle;
        std::size_t round = 0;
        while (!stop) {
            const auto& [bytes, status] = attacks[round++ % attacks.size()];
            const int got = hostileCall(port, bytes);
            // A large body may meet the budget that the held bodies below have taken: 503.
            const bool ok = status < 0 ? got == 401 || got == 429
                                       : got == status || (status == 413 && got == 503);
            if (!ok) {
                ++hostile;
                std::lock_guard lock(mismatchMutex);
                mismatches.insert(std::to_string(status) + " got " + std::to_string(got));
            }
            // Idle and trickling sockets, replaced as the server cuts them.
            while (idle.size() < 200) {
                idle.push_back(openRawSocket(port, 5));
            }
            for (int& fd : idle) {
                const char ch = 'G';
                if (::send(fd, &ch, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                    ::close(fd);
                    fd = openRawSocket(port, 5);
                }
            }
            // Anonymous connects that are never used.
            httplib::Client c("127.0.0.1", port);
            for (int i = 0; i < 20; ++i) {
                c.Post(connectPath, connectSettings("ToveGranos", port).dump(), "text/plain");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const int fd : idle) {
            ::close(fd);
        }
    });

    // Deltas built to cost: thousands of columns and a hundred thousand keys, and 145,000 rows,
    // from an anonymous session and from an editor's; password checks for unknown names (each a
    // full derivation); sessions used once from many addresses; a closed token sent again and
    // again; bodies announced at 1 MiB and held half sent.
    std::string wide = R"({"table":[["RowState",6,1,0,0,0,0,0,false,false,0,false,false])";
    for (int i = 0; i < 6000; ++i) {
        wide += R"(,["C)" + std::to_string(i) + R"(",6,1,0,0,0,0,0,true,false,0,false,false])";
    }
    wide += R"(],"RowState":[])";
    for (int i = 0; i < 6000; ++i) {
        wide += ",\"C" + std::to_string(i) + "\":[]";
    }
    wide += R"(,"keys":["C1")";
    for (int i = 1; i < 100000; ++i) {
        wide += ",\"C1\"";
    }
    wide += "]}";
    std::string tall = R"({"table":[["RowState",6,1,0,0,0,0,0,false,false,0,false,false],)"
                       R"(["ID_SUELO",1,2,0,0,38,0,0,false,false,0,false,false]],"RowState":[1)";
    std::string nulls = "null";
    for (int i = 1; i < 145000; ++i) {
        tall += ",1";
        nulls += ",null";
    }
    tall += R"(],"ID_SUELO":[)" + nulls + "]}";
    const std::string applyPath = "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/-1/";
    const auto applyRequest = [&](const std::string& session, const std::string& body) {
        return "POST " + applyPath + " HTTP/1.1\r\nPragma: dssession=" + session +
               "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    threads.emplace_back([&] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        const std::string reader = connect(c, "ToveGranos", port);
        const std::string editor =
            connect(c, "ToveGranos", port,
                    {{"Authorization", "Basic YW5hOmNsYXZlLWRlLWFuYQ=="}});  // ana:clave-de-ana
        const std::string closed = connect(c, "ToveGranos", port);
        send(c, "GET", "/datasnap/rest/CloseSession/", {}, sessionHeader(closed));
        const std::vector<std::pair<std::string, int>> costly = {
            {applyRequest(reader, wide), 403},
            {applyRequest(reader, tall), 403},
            {applyRequest(editor, wide), 400},
            {applyRequest(editor, tall), 400},
        };
        for (std::size_t round = 0; !stop; ++round) {
            const auto& [bytes, status] = costly[round % costly.size()];
            const int got = hostileCall(port, bytes);
            // 503 when the held bodies below have taken the budget for large bodies.
            if (got != status && got != 503) {
                ++hostile;
                std::lock_guard lock(mismatchMutex);
                mismatches.insert("costly delta " + std::to_string(status) + " got " +
                                  std::to_string(got));
            }
            for (int i = 0; i < 10 && !stop; ++i) {
                wrong += send(c, "GET", "/datasnap/rest/CloseSession/", {}, sessionHeader(closed))
                                     .status == 403
                             ? 0
                             : 1;
            }
        }
    });
    threads.emplace_back([&] {
        // Unknown names: 401 after a full derivation, 503 beyond the pool's queue, or closed
        // unanswered once the request's deadline passed in the queue.
        const std::string unknown =
            "POST " + connectPath +
            " HTTP/1.1\r\nAuthorization: Basic bmFkaWU6YWRpdmluYQ==\r\n"  // nadie:adivina
            "Content-Length: " +
            std::to_string(settings.size()) + "\r\nConnection: close\r\n\r\n" + settings;
        for (unsigned i = 0; !stop; ++i) {
            const int got = hostileCall(port, unknown);
            if (got != 401 && got != 429 && got != 503 && got != 0) {
                ++hostile;
                std::lock_guard lock(mismatchMutex);
                mismatches.insert("unknown editor got " + std::to_string(got));
            }
            // Sessions used once, from many addresses.
            const std::string from = "127.0." + std::to_string(1 + i % 10) + ".1";
            const int fd = openRawSocket(port, 5, from);
            if (fd >= 0) {
                const std::string connectRequest =
                    "POST " + connectPath +
                    " HTTP/1.1\r\nContent-Length: " + std::to_string(settings.size()) + "\r\n\r\n" +
                    settings;
                ::send(fd, connectRequest.data(), connectRequest.size(), MSG_NOSIGNAL);
                char buf[2048];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                const std::string answer(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
                const auto at = answer.find("dssession=");
                if (at != std::string::npos) {
                    const std::string id =
                        answer.substr(at + 10, answer.find_first_of(",\r", at) - at - 10);
                    const std::string use =
                        "GET /datasnap/rest/TsmModulo/GetEscenarios/ HTTP/1.1\r\nPragma: "
                        "dssession=" +
                        id + "\r\nConnection: close\r\n\r\n";
                    ::send(fd, use.data(), use.size(), MSG_NOSIGNAL);
                    while (::recv(fd, buf, sizeof buf, 0) > 0) {
                    }
                }
                ::close(fd);
            }
        }
    });
    threads.emplace_back([&] {
        // Bodies announced at 1 MiB - 1 and held half sent: the budget answers 503 beyond it,
        // the request's deadline closes the rest.
        const std::string start = "POST " + connectPath +
                                  " HTTP/1.1\r\nContent-Length: 1048575\r\n\r\n" +
                                  std::string(4096, ' ');
        while (!stop) {
            std::vector<int> held;
            for (int i = 0; i < 300 && !stop; ++i) {
                const int fd = openRawSocket(port, 5, "127.0.20." + std::to_string(1 + i % 200));
                if (fd >= 0) {
                    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    held.push_back(fd);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (const int fd : held) {
                ::close(fd);
            }
        }
    });

    // Warmed up after a tenth of the run; memory sampled every second.
    std::this_thread::sleep_for(std::chrono::seconds(std::max(5, seconds / 10)));
    const long before = rssKiB(srv.pid());
    long peak = before;
    const auto until = Clock::now() + std::chrono::seconds(seconds - std::max(5, seconds / 10));
    while (Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        peak = std::max(peak, rssKiB(srv.pid()));
    }
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = rssKiB(srv.pid());
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::printf(
        "soak %d s: %ld normal answers, %ld wrong, %ld hostile answers not as expected; "
        "RSS before %ld KiB, peak %ld KiB, after %ld KiB; plan p50 %.2f ms before the storm, "
        "%.2f ms in it\n",
        seconds, normal.load(), wrong.load(), hostile.load(), before, peak, after, median(idleMs),
        median(stormMs));
    EXPECT_GT(normal, 100);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(hostile, 0);
    for (const auto& m : mismatches) {
        ADD_FAILURE() << "hostile request expecting " << m;
    }
    // The sanitizers write their reports to the server's standard error.
    const std::string err = srv.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err.substr(0, 4000);
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err.substr(0, 4000);
    ASSERT_GT(before, 0);
    EXPECT_LT(peak, 1024L * 1024) << "resident memory reached 1 GB";
    EXPECT_LE(after, before + before / 5) << "resident memory grew";
    EXPECT_GE(after, before - before / 5);
}

}  // namespace
