#pragma once
// Loopback addresses of this test process's own: 127.A.B.host, where A.B come from the process id,
// which no other process on the machine has while this one runs. Two test runs at once on one
// machine (two clones, two engineers) so never bind the same address, though each test keeps its
// fixed host number and the client's fixed port. All of 127.0.0.0/8 is this machine; 127.0.x.x is
// left to the addresses people type.

#include <map>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <random>
#else
#include <unistd.h>
#endif

namespace testnet {

// The address as a C string that lives as long as the process.
inline const char* loopback(int host) {
    static std::mutex guard;
    static std::map<int, std::string> held;
    const std::lock_guard<std::mutex> lock(guard);
    auto it = held.find(host);
    if (it == held.end()) {
#ifdef _WIN32
        // Wine numbers the processes of each prefix on its own, so two runs may share an id: a
        // random block instead, one in 32,512.
        static const unsigned id = std::random_device{}() % (127 * 256);
#else
        // Process ids stay below 32,768 here (kernel.pid_max); a larger one only wraps.
        static const unsigned id = static_cast<unsigned>(getpid()) % (127 * 256);
#endif
        it = held.emplace(host, "127." + std::to_string(1 + id / 256) + "." +
                                    std::to_string(id % 256) + "." + std::to_string(host))
                 .first;
    }
    return it->second.c_str();
}

}  // namespace testnet
