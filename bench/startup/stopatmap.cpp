// Preloaded into a program (LD_PRELOAD) to end it right after it asks the X server to map its
// STOP_AT_MAP-th window, so that callgrind counts the instructions from exec to that map, the
// moment bench_startup_window's clock stops: 1 for startup_baseline's window, 2 for the program's
// main window (after its splash). Its costs are one call per map.
//
//   export STOP_AT_MAP=2 LD_PRELOAD=build/release/lib/libstartup_stop_at_map.so
//   valgrind --tool=callgrind build/release/bin/tovenal ToveGranos

#include <dlfcn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>

extern "C" xcb_void_cookie_t xcb_map_window(xcb_connection_t* connection, xcb_window_t window) {
    using Map = xcb_void_cookie_t (*)(xcb_connection_t*, xcb_window_t);
    static const Map real = reinterpret_cast<Map>(dlsym(RTLD_NEXT, "xcb_map_window"));
    static int mapped = 0;
    const xcb_void_cookie_t cookie = real(connection, window);
    const char* at = std::getenv("STOP_AT_MAP");
    if (at != nullptr && ++mapped == std::atoi(at)) {
        // The request reaches the server before the process ends, as it would have.
        xcb_flush(connection);
        ::_exit(0);
    }
    return cookie;
}
