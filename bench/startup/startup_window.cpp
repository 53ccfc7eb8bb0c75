// Start-up as the user sees it: from exec of the program to its main window mapped on the X
// server, against the floor (startup_baseline: a bare Qt Widgets program that fetches and decodes
// the same four catalogues from the same server with the same client, then shows one window with
// a label), both measured in the same run, alternately, many times.
//
//   bench_startup_window [RUNS]          RUNS launches of each program (default 40)
//   TOVENAL_PROGRAM=/other/tovenal bench_startup_window    another build of the program, e.g.
//                                        an older one, against the same baseline
//
// It starts its own Xvfb (a free display number, no window manager, 1280 x 1024) and its own
// planning server on a loopback address of its own, port 8080 (TOVENAL_BIN_DIR and TOVENAL_DB_FILE,
// by default the build tree's). The time is taken by listening on the root window for MapNotify of
// top-level windows, so no polling stands between the map and the clock: the baseline's window is
// the first it maps, the program's main window the second (after its splash window, which is
// reported too). The titles of the windows counted are printed once, to show the right ones are
// counted. Each launch is stopped once its window is mapped. Arguments of Google Benchmark
// (bench/run passes them to every bench_* program) are ignored.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/support/loopback.h"
#include "localserver.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kServer = testnet::loopback(57);
// A launch whose window has not appeared by then counts as failed.
constexpr std::chrono::seconds kLaunchLimit{20};

using startupbench::accepts;
using startupbench::env;

pid_t spawn(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing outlives a driver that is stopped.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Starts Xvfb on a display number it picks itself; returns the display name ("" on failure).
std::string startXvfb(pid_t& pid) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

std::string nameOf(Display* display, Window window) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        out = name;
        XFree(name);
    }
    return out;
}

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;  // a window may be gone by the time its name is asked for
}

struct Launch {
    double firstMapped = 0;  // ms, the first top-level window of the process
    double mainMapped = 0;   // ms, its main window
    std::string titles;      // of the windows counted, in the order they were mapped
};

// Launches argv and waits for the windows-th top-level window it maps.
std::optional<Launch> measure(Display* display, const std::vector<std::string>& argv, int windows) {
    XSync(display, True);  // nothing left over from the launch before
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn(argv);
    const auto ms = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    std::optional<Launch> result;
    Launch launch;
    int mapped = 0;
    const int fd = ConnectionNumber(display);
    while (Clock::now() - start < kLaunchLimit) {
        if (XPending(display) == 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::fprintf(stderr, "%s stopped before its window (status %d)\n", argv[0].c_str(),
                             status);
                return std::nullopt;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify || event.xmap.override_redirect) {
            continue;
        }
        const double at = ms();
        if (++mapped == 1) {
            launch.firstMapped = at;
        }
        launch.titles += (mapped > 1 ? ", \"" : "\"") + nameOf(display, event.xmap.window) + "\"";
        if (mapped == windows) {
            launch.mainMapped = at;
            result = launch;
            break;
        }
    }
    stop(pid);
    if (!result) {
        std::fprintf(stderr, "%s: not %d windows within %lld s\n", argv[0].c_str(), windows,
                     static_cast<long long>(kLaunchLimit.count()));
    }
    return result;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[at];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 40;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) != 0) {
            runs = std::max(1, std::atoi(argv[i]));
        }
    }
    const std::string bin = env("TOVENAL_BIN_DIR", TOVENAL_BIN_DIR_DEFAULT);
    const std::string db = env("TOVENAL_DB_FILE", TOVENAL_DB_FILE_DEFAULT);

    pid_t xvfb = -1;
    const std::string displayName = startXvfb(xvfb);
    Display* display = displayName.empty() ? nullptr : XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        std::printf("bench_startup_window: no Xvfb to measure on, skipped\n");
        stop(xvfb);
        return 0;
    }
    XSetErrorHandler(ignoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    if (accepts(kServer)) {
        std::printf("bench_startup_window: %s:8080 is already taken\n", kServer);
        XCloseDisplay(display);
        stop(xvfb);
        return 1;
    }
    const pid_t server = spawn(
        {bin + "/tovenal-server", "--listen", kServer, "--port", "8080", "--db", db, "--quiet"});
    for (int i = 0; i < 400 && !accepts(kServer); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::setenv("DISPLAY", displayName.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("TOVENAL_HOST", kServer, 1);

    const std::vector<std::string> baseline{bin + "/startup_baseline", "ToveGranos"};
    const std::vector<std::string> program{env("TOVENAL_PROGRAM", (bin + "/tovenal").c_str()),
                                           "ToveGranos"};
    // One launch of each first, untimed: the files they read come into the page cache.
    for (const auto& [argv, windows] : {std::pair{baseline, 1}, std::pair{program, 2}}) {
        if (const auto launch = measure(display, argv, windows)) {
            std::printf("%s maps %s\n", argv[0].c_str(), launch->titles.c_str());
        }
    }
    std::vector<double> base, splash, main;
    for (int i = 0; i < runs; ++i) {
        if (const auto b = measure(display, baseline, 1)) {
            base.push_back(b->mainMapped);
        }
        if (const auto p = measure(display, program, 2)) {
            splash.push_back(p->firstMapped);
            main.push_back(p->mainMapped);
        }
    }
    stop(server);
    XCloseDisplay(display);
    stop(xvfb);
    if (base.empty() || main.empty()) {
        std::printf("bench_startup_window: no complete launch\n");
        return 1;
    }
    const auto row = [](const char* what, const std::vector<double>& v) {
        std::printf("%-52s %4zu  %8.1f  %8.1f  %8.1f\n", what, v.size(), percentile(v, 0.5),
                    percentile(v, 0.1), percentile(v, 0.9));
    };
    std::printf("%-52s %4s  %8s  %8s  %8s\n", "exec -> mapped (ms)", "runs", "median", "p10",
                "p90");
    row("startup_baseline: window with a label", base);
    row("tovenal: splash window", splash);
    row("tovenal: main window", main);
    std::printf("ratio tovenal / baseline (medians): %.2f\n",
                percentile(main, 0.5) / percentile(base, 0.5));
    return 0;
}
