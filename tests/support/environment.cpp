// The settings ctest gives every test program, compiled into it so that the program also runs on
// its own (from a shell, a debugger, another script): the build tree's paths and the offscreen
// platform, each only where the environment does not already say otherwise, and the sanitizers'
// options, which the environment's own ASAN_OPTIONS and the like still override.
#include <cstdlib>

namespace {

struct Defaults {
    Defaults() {
        const char* const values[][2] = {
            {"TOVENAL_SOURCE_DIR", TOVENAL_TEST_SOURCE_DIR},
            {"TOVENAL_BIN_DIR", TOVENAL_TEST_BIN_DIR},
            {"TOVENAL_DB_FILE", TOVENAL_TEST_DB_FILE},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"LC_ALL", "C.UTF-8"},
        };
        for (const auto& v : values) {
            ::setenv(v[0], v[1], 0);
        }
    }
};
// Runs before main(), so before Qt reads the platform and the locale.
const Defaults defaults;

}  // namespace

// Read by the sanitizer runtimes at start-up, before any constructor.
extern "C" const char* __asan_default_options() {
    return TOVENAL_TEST_ASAN_OPTIONS;
}
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TOVENAL_TEST_SOURCE_DIR "/tests/lsan.supp";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
