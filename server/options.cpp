#include "server/options.h"

#include <climits>
#include <stdexcept>
#include <string_view>

#include "server/base/paths.h"
#include "server/config.h"
#include "server/service/editors.h"
#include "wire/codec.h"

namespace server {

namespace {

long long number(std::string_view opt, const std::string& text, long long lo, long long hi) {
    long long v = 0;
    try {
        std::size_t used = 0;
        v = std::stoll(text, &used);
        if (used != text.size()) {
            throw std::invalid_argument("resto");
        }
    } catch (const std::exception&) {
        throw std::runtime_error(std::string(opt) + " espera un número entero: '" + text + "'");
    }
    if (v < lo || v > hi) {
        throw std::runtime_error(std::string(opt) + " debe estar entre " + std::to_string(lo) +
                                 " y " + std::to_string(hi));
    }
    return v;
}

CivilDate date(const std::string& text) {
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        try {
            const CivilDate d{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                              std::stoi(text.substr(8, 2))};
            if (validDate(d.year, d.month, d.day)) {
                return d;
            }
        } catch (const std::exception&) {
        }
    }
    throw std::runtime_error("--today espera una fecha AAAA-MM-DD: '" + text + "'");
}

int ms(std::string_view opt, const std::string& v) {
    return static_cast<int>(number(opt, v, 1, 3600000));
}

std::size_t count(std::string_view opt, const std::string& v, long long lo, long long hi) {
    return static_cast<std::size_t>(number(opt, v, lo, hi));
}

}  // namespace

std::string usage() {
    return "Uso:\n"
           "  tovenal-server [--listen DIRECCIÓN] [--port N] [--db ARCHIVO|postgresql://...] "
           "[--editors ARCHIVO]\n"
           "                 [--session-idle-ms N] [--session-key ARCHIVO] [--max-sessions N]\n"
           "                 [--today AAAA-MM-DD] [--threads N] [--read-timeout-ms N]\n"
           "                 [--keepalive-ms N] [--request-deadline-ms N] [--max-connections N]\n"
           "                 [--max-connections-per-address N] [--tls-cert ARCHIVO --tls-key "
           "ARCHIVO]\n"
           "                 [--quiet] [--config ARCHIVO]\n"
           "      Sirve los catálogos y los planes de riego. Por omisión escucha en "
           "127.0.0.1:8080\n"
           "      con la base de datos <carpeta del programa>/../data/tovenal.db (instalado:\n"
           "      <carpeta del programa>/../share/tovenal-server/tovenal.db) y escribe una línea\n"
           "      por petición en la salida de errores (--quiet la calla). --config lee las\n"
           "      mismas opciones de un archivo («port = 8080», una por línea); las de la línea\n"
           "      de órdenes mandan sobre las del archivo.\n"
           "  tovenal-server --editors ARCHIVO --add-editor NOMBRE [--iterations N]\n"
           "      (N de 210000 en adelante)\n"
           "      Agrega o reemplaza un editor de catálogos; la contraseña se lee de la entrada\n"
           "      estándar (primera línea). El archivo guarda sólo sal y derivación PBKDF2.\n"
           "  tovenal-server --import-weather ARCHIVO --station N [--db ARCHIVO]\n"
           "      Reemplaza el clima modelado de la estación N por el observado de un archivo "
           "diario\n"
           "      del Servicio Meteorológico Nacional (FECHA PRECIP EVAP TMAX TMIN, NULO = "
           "falta).\n"
           "  tovenal-server --help\n";
}

void setOption(Options& o, std::string_view name, const std::string& v) {
    const std::string a = "--" + std::string(name);
    if (name == "listen")
        o.listen = v;
    else if (name == "port")
        o.port = static_cast<int>(number(a, v, 0, 65535));
    else if (name == "db")
        o.db = v;
    else if (name == "editors")
        o.editors = v;
    else if (name == "session-key")
        o.sessionKey = v;
    else if (name == "session-idle-ms")
        o.sessionIdleMs = number(a, v, 1, LLONG_MAX / 2);
    else if (name == "max-sessions")
        o.maxSessions = count(a, v, 1, 10000000);
    else if (name == "today")
        o.today = date(v);
    else if (name == "threads")
        o.http.threads = count(a, v, 1, 1024);
    else if (name == "read-timeout-ms")
        o.http.readTimeoutMs = ms(a, v);
    else if (name == "keepalive-ms")
        o.http.keepAliveTimeoutMs = ms(a, v);
    else if (name == "request-deadline-ms")
        o.http.requestDeadlineMs = ms(a, v);
    else if (name == "max-connections")
        o.http.maxConnections = count(a, v, 1, 1000000);
    else if (name == "max-connections-per-address")
        o.http.maxConnectionsPerAddress = count(a, v, 1, 1000000);
    else if (name == "tls-cert")
        o.http.tlsCertFile = v;
    else if (name == "tls-key")
        o.http.tlsKeyFile = v;
    else
        throw std::runtime_error("Opción desconocida: " + a);
}

Options parseOptions(int argc, const char* const* argv) {
    if (const auto expanded = withConfigFile(argc, argv)) {
        const ArgList args(*expanded);
        return parseOptions(args.argc(), args.argv());
    }
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            o.mode = Mode::Help;
            continue;
        }
        if (a == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (i + 1 >= argc) {
            throw std::runtime_error("Opción desconocida o sin valor: " + std::string(a));
        }
        const std::string v = argv[++i];
        if (a == "--add-editor") {
            o.mode = Mode::AddEditor;
            o.editorName = v;
        } else if (a == "--iterations") {
            // Fewer rounds than the default would make a stolen editors file cheaper to crack.
            o.editorIterations =
                static_cast<int>(number(a, v, EditorList::kDefaultIterations, 100000000));
        } else if (a == "--import-weather") {
            o.mode = Mode::ImportWeather;
            o.importFile = v;
        } else if (a == "--station") {
            o.station = static_cast<int>(number(a, v, 1, INT_MAX));
        } else if (a.size() > 2 && a.substr(0, 2) == "--") {
            setOption(o, a.substr(2), v);
        } else {
            throw std::runtime_error("Opción desconocida: " + std::string(a));
        }
    }
    if (o.mode == Mode::AddEditor && o.editors.empty()) {
        throw std::runtime_error("--add-editor necesita --editors ARCHIVO");
    }
    if (o.mode == Mode::ImportWeather && o.station == 0) {
        throw std::runtime_error("--import-weather necesita --station N");
    }
    if (o.http.tlsCertFile.empty() != o.http.tlsKeyFile.empty()) {
        throw std::runtime_error("--tls-cert y --tls-key van juntos");
    }
    return o;
}

std::string defaultDatabasePath(const char* argv0) {
    return bundledDatabase(executableDirectory(argv0));
}

}  // namespace server
