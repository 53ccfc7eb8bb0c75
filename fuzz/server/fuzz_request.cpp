// One request per input. Layout: byte 0 picks the verb, byte 1 the session header (none, a reader
// session, an editor session, or the input's own line); then the target, a line break, the
// Authorization header (or the Pragma header when byte 1 says so), a line break, and the body.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "server/service/editors.h"
#include "server/service/service.h"
#include "server/service/sessions.h"
#include "server/store/database.h"
#include "wire/codec.h"

namespace {

struct Harness {
    std::unique_ptr<server::Database> db;
    server::EditorList editors;
    server::SessionStore sessions;
    std::unique_ptr<server::Service> service;
    std::string reader;
    std::string editor;

    Harness() {
        // Writes of the editor session go to a copy, never to the bundled database.
        const std::string dir =
            std::filesystem::temp_directory_path() / ("tovenal-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string copy = dir + "/tovenal.db";
        std::filesystem::copy_file(TOVENAL_DB_PATH, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        db = std::make_unique<server::Database>(copy, 2);
        server::EditorList::addToFile(dir + "/editores", "editor", "clave", 1000);
        editors = server::EditorList::load(dir + "/editores");
        server::ServiceOptions o;
        o.today = [] { return server::CivilDate{2026, 6, 1}; };
        service = std::make_unique<server::Service>(*db, sessions, &editors, o);
    }

    // Sessions the input may have closed are opened again, so later inputs still reach methods.
    void ensureSessions() {
        if (reader.empty() || !sessions.touch(reader)) {
            reader = sessions.create("ToveGranos", "").id;
        }
        if (editor.empty() || !sessions.touch(editor)) {
            editor = sessions.create("ToveGranos", "editor").id;
        }
    }
};

Harness& harness() {
    static Harness* h = new Harness();
    return *h;
}

std::string takeLine(std::string& rest) {
    const auto nl = rest.find('\n');
    std::string line = rest.substr(0, nl);
    rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    Harness& h = harness();
    h.ensureSessions();
    static const char* verbs[] = {"GET", "POST", "PUT", "DELETE"};
    server::Request r;
    r.method = verbs[data[0] % 4];
    std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    r.target = takeLine(rest);
    const std::string header = takeLine(rest);
    switch (data[1] % 4) {
        case 1:
            r.pragma = wire::sessionRequestPragma(h.reader);
            r.authorization = header;
            break;
        case 2:
            r.pragma = wire::sessionRequestPragma(h.editor);
            r.authorization = header;
            break;
        case 3:
            r.pragma = header;
            break;
        default:
            r.authorization = header;
            break;
    }
    r.body = std::move(rest);
    // As if from this machine, so that credentials are parsed rather than refused for the link.
    r.loopback = true;
    const server::Response out = h.service->handle(r);
    // Every answer is a protocol envelope.
    if (out.status < 200 || out.status > 599 || out.body.empty() || out.body.front() != '{') {
        std::abort();
    }
    return 0;
}
