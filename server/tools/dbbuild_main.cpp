// tovenal-dbbuild --seed DIR --out FILE: builds the bundled planning database.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "server/base/paths.h"
#include "server/builder/dbbuild.h"

int main(int argc, char** argv) {
    // The folders as UTF-8 on every system (on Windows argv is in the ANSI code page).
    const std::vector<std::string> args = server::utf8Arguments(argc, argv);
    std::string seed, out;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seed") {
            seed = args[i + 1];
        } else if (args[i] == "--out") {
            out = args[i + 1];
        }
    }
    if (seed.empty() || out.empty()) {
        std::fprintf(stderr, "uso: tovenal-dbbuild --seed CARPETA --out ARCHIVO\n");
        return 2;
    }
    try {
        server::buildDatabase(seed, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovenal-dbbuild: %s\n", e.what());
        return 1;
    }
    return 0;
}
