#pragma once
// The command line of tovenal-server.

#include <optional>
#include <string>
#include <string_view>

#include "server/base/calendar.h"
#include "server/http/httpserver.h"

namespace server {

enum class Mode { Serve, AddEditor, ImportWeather, Help };

struct Options {
    Mode mode = Mode::Serve;
    std::string listen = "127.0.0.1";
    int port = 8080;
    std::string db;       // empty: the bundled database beside the executable
    std::string editors;  // editors file; empty: no editors
    long long sessionIdleMs = 20 * 60 * 1000;
    std::string sessionKey;  // file of the key that signs sessions (several servers); empty: none
    std::size_t maxSessions = 10000;
    std::optional<CivilDate> today;
    HttpOptions http;
    bool quiet = false;        // no request log
    std::string editorName;    // --add-editor
    int editorIterations = 0;  // --iterations (0: the default, also the least accepted)
    std::string importFile;    // --import-weather
    int station = 0;           // --station
};

// Raises std::runtime_error with a Spanish message on a bad command line.
Options parseOptions(int argc, const char* const* argv);

// Sets one serving option by the name of its command-line option without the dashes ("port",
// "tls-cert", ...), as a configuration file would name it. Raises std::runtime_error with a
// Spanish message for an unknown name or a bad value. Options that pick a mode (--add-editor,
// --import-weather) and flags (--quiet, --help) are not settable this way.
void setOption(Options& o, std::string_view name, const std::string& value);

std::string usage();

// <directory of the executable>/../data/tovenal.db in a build tree, else the installed
// <directory of the executable>/../share/tovenal-server/tovenal.db (see bundledDatabase).
std::string defaultDatabasePath(const char* argv0);

}  // namespace server
