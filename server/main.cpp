// tovenal-server: the planning server of Tovenal.
#include <algorithm>
#include <iostream>
#include <string>
#include <thread>

#include "server/base/calendar.h"
#include "server/base/paths.h"
#include "server/base/system.h"
#include "server/builder/smnimport.h"
#include "server/config.h"
#include "server/http/httpserver.h"
#include "server/options.h"
#include "server/service/editors.h"
#include "server/service/service.h"
#include "server/service/sessions.h"
#include "server/store/database.h"

namespace {

int addEditor(const server::Options& o) {
    const std::string password = server::readSecretLine("Contraseña: ");
    server::EditorList::addToFile(
        o.editors, o.editorName, password,
        o.editorIterations > 0 ? o.editorIterations : server::EditorList::kDefaultIterations);
    std::cerr << "Editor " << o.editorName << " guardado en " << o.editors << '\n';
    return 0;
}

int importWeather(const server::Options& o, const std::string& dbPath) {
    server::Database db(dbPath, 1);
    if (db.readOnly()) {
        throw std::runtime_error("La base de datos " + server::shownAddress(dbPath) +
                                 " es de sólo lectura: no se importó nada");
    }
    auto conn = db.acquire();
    const auto r = server::importObservedWeather(*conn, o.station, o.importFile);
    std::cerr << "Estación " << o.station << ": " << r.days << " días observados, del "
              << server::isoDate(r.firstDay) << " al " << server::isoDate(r.lastDay) << "; "
              << r.missingValues << " valores faltantes";
    if (r.discarded > 0) {
        std::cerr << ", " << r.discarded << " fuera de límites físicos tomados como faltantes";
    }
    std::cerr << ". El clima modelado de la estación quedó reemplazado.\n";
    return 0;
}

int serve(const server::Options& o, const std::string& dbPath) {
    // Before any other thread starts, so that they all leave the stop requests to its thread.
    server::StopRequests stopRequests;
    server::raiseOpenFileLimit();
    const std::size_t workers =
        o.http.threads > 0 ? o.http.threads : std::max(1u, std::thread::hardware_concurrency());
    // One database connection for each thread that may run a request at once.
    server::Database db(dbPath, workers + 4);
    if (db.readOnly()) {
        std::cerr << "tovenal-server: la base de datos " << server::shownAddress(dbPath)
                  << " es de sólo lectura: se sirve, pero no se podrán guardar cambios de los "
                     "catálogos\n";
    }
    server::EditorList editors;
    if (!o.editors.empty()) {
        editors = server::EditorList::load(o.editors);
    }
    server::SessionStore sessions(std::chrono::milliseconds(o.sessionIdleMs), o.maxSessions);
    if (!o.sessionKey.empty()) {
        // Servers sharing this key accept each other's sessions (behind a load balancer).
        sessions.useSigningKey(server::readSigningKey(o.sessionKey));
    }
    server::ServiceOptions so;
    if (o.today) {
        const server::CivilDate fixed = *o.today;
        so.today = [fixed] { return fixed; };
    }
    server::Service service(db, sessions, &editors, so);
    server::HttpServer http(service, o.http, o.quiet ? nullptr : &std::cerr);
    const int port = http.bind(o.listen, o.port);
    std::cerr << "tovenal-server: escuchando en " << (http.tls() ? "https://" : "http://")
              << o.listen << ":" << port << "/datasnap/ con la base de datos "
              << server::shownAddress(dbPath) << '\n';
    stopRequests.watch([&] { http.stop(); });
    const bool ok = http.run();
    stopRequests.stopWatching();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    server::prepareConsole();
    // The arguments as UTF-8 on every system (on Windows argv is in the ANSI code page).
    const server::ArgList args(server::utf8Arguments(argc, argv));
    server::Options o;
    try {
        o = server::parseOptions(args.argc(), args.argv());
    } catch (const std::exception& e) {
        std::cerr << "tovenal-server: " << e.what() << "\n\n" << server::usage();
        return 2;
    }
    if (o.mode == server::Mode::Help) {
        std::cout << server::usage();
        return 0;
    }
    const std::string dbPath = o.db.empty() ? server::defaultDatabasePath(args.argv()[0]) : o.db;
    try {
        switch (o.mode) {
            case server::Mode::AddEditor:
                return addEditor(o);
            case server::Mode::ImportWeather:
                return importWeather(o, dbPath);
            default:
                return serve(o, dbPath);
        }
    } catch (const std::exception& e) {
        std::cerr << "tovenal-server: " << e.what() << '\n';
        return 1;
    }
}
