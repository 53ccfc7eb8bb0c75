#include "server/base/system.h"

#include <iostream>

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "server/base/paths.h"
#else
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace server {

namespace {

std::string withoutCarriageReturn(std::string line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace

#ifdef _WIN32

std::tm localTime(std::time_t t) {
    std::tm out{};
    localtime_s(&out, &t);
    return out;
}

void prepareConsole() {
    SetConsoleOutputCP(CP_UTF8);
}

std::string readSecretLine(const std::string& prompt) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (in == INVALID_HANDLE_VALUE || GetConsoleMode(in, &saved) == 0) {
        // Not a console (a pipe, a file): the bytes as given, UTF-8.
        std::string line;
        std::getline(std::cin, line);
        return withoutCarriageReturn(std::move(line));
    }
    // A console: wide characters read without echo, so that a password typed with "ñ" is the same
    // UTF-8 text as on every other system whatever the console's code page.
    SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::cerr << prompt << std::flush;
    std::wstring line;
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        if (ReadConsoleW(in, &c, 1, &got, nullptr) == 0 || got == 0 || c == L'\n') {
            break;
        }
        if (c != L'\r') {
            line += c;
        }
    }
    SetConsoleMode(in, saved);
    std::cerr << '\n';
    return pathToUtf8(std::filesystem::path(line));
}

void raiseOpenFileLimit() {}

namespace {

std::mutex stopMutex;
std::condition_variable stopChanged;
bool stopAsked = false;

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    {
        const std::lock_guard lock(stopMutex);
        stopAsked = true;
    }
    stopChanged.notify_all();
    return TRUE;
}

}  // namespace

StopRequests::StopRequests() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void StopRequests::stopWatching() {
    if (m_watcher.joinable()) {
        {
            const std::lock_guard lock(stopMutex);
            m_released = true;
        }
        stopChanged.notify_all();
        m_watcher.join();
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    }
}

void StopRequests::watch(std::function<void()> onStop) {
    m_watcher = std::thread([this, onStop = std::move(onStop)] {
        std::unique_lock lock(stopMutex);
        stopChanged.wait(lock, [this] { return stopAsked || m_released; });
        if (stopAsked) {
            lock.unlock();
            onStop();
        }
    });
}

#else

std::tm localTime(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

void prepareConsole() {}

std::string readSecretLine(const std::string& prompt) {
    termios saved{};
    const bool tty = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        std::cerr << prompt << std::flush;
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << '\n';
    }
    return withoutCarriageReturn(std::move(line));
}

void raiseOpenFileLimit() {
    if (rlimit nofile{};
        ::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < nofile.rlim_max) {
        nofile.rlim_cur = nofile.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &nofile);
    }
}

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

StopRequests::StopRequests() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void StopRequests::stopWatching() {
    if (m_watcher.joinable()) {
        // Wake the waiting thread: SIGTERM is blocked in every thread, so it ends nothing; it
        // only completes the sigwait below.
        m_released = true;
        // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread)
        pthread_kill(m_watcher.native_handle(), SIGTERM);
        m_watcher.join();
    }
}

void StopRequests::watch(std::function<void()> onStop) {
    m_watcher = std::thread([this, onStop = std::move(onStop)] {
        const sigset_t set = stopSignals();
        int sig = 0;
        sigwait(&set, &sig);
        if (!m_released) {
            onStop();
        }
    });
}

#endif

}  // namespace server
