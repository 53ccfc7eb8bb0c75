#pragma once
// The message of an expected exception, for the tests of the layers that raise them.

#include <string>

namespace formatstest {

// The message of the exception of type E that f raises.
template <typename E, typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace formatstest
