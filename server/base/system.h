#pragma once
// What the server asks of the operating system beside files (server/base/paths.h): the local time,
// the console, and the requests to stop. Each is written once per system here, so that no other
// file of the server depends on POSIX or on Windows.

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace server {

// The local calendar time of `t` (localtime_r or localtime_s: both safe for threads).
std::tm localTime(std::time_t t);

// Console text as UTF-8: on Windows the console is told that output is UTF-8 (the messages are
// Spanish), elsewhere it is already.
void prepareConsole();

// One line read from the standard input without showing it when that is a terminal (a password),
// as UTF-8.
std::string readSecretLine(const std::string& prompt);

// Every open connection is a descriptor on POSIX: take what the system allows, so that the
// connection limits, not the descriptor limit, decide how many clients are held. Nothing on
// Windows, which has no such limit for sockets.
void raiseOpenFileLimit();

// The system's requests that the program stop: SIGINT and SIGTERM on POSIX (taken by one thread,
// blocked in every other, and SIGPIPE ignored), Ctrl+C, Ctrl+Break and closing the console on
// Windows. Construct it before any other thread starts, so that they inherit the blocked signals.
class StopRequests final {
public:
    StopRequests();
    ~StopRequests() { stopWatching(); }
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // Runs `onStop` on a thread of its own at the first request.
    void watch(std::function<void()> onStop);
    // Ends the watching thread (the program ended on its own); `onStop` is not run after this.
    void stopWatching();

private:
    std::thread m_watcher;
    std::atomic<bool> m_released{false};
};

}  // namespace server
