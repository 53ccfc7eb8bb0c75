// tovenal-dbbuild --seed DIR --out FILE: builds the bundled planning database.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "server/dbbuild.h"

int main(int argc, char** argv) {
    std::string seed, out;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seed") == 0) {
            seed = argv[i + 1];
        } else if (std::strcmp(argv[i], "--out") == 0) {
            out = argv[i + 1];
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
