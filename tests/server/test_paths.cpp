// The data files the server reads and writes in a folder with a non-ASCII name (the seeds, the
// database, an imported weather file), and a database built over an existing one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "server/base/paths.h"
#include "server/builder/dbbuild.h"
#include "server/builder/smnimport.h"
#include "server/store/catalog.h"
#include "server/store/database.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Writes through the UTF-8 path, as the server opens it.
void write(const std::string& path, const std::string& text) {
    std::ofstream(server::pathFromUtf8(path), std::ios::binary) << text;
}

std::string sourceDir() {
    const char* src = std::getenv("TOVENAL_SOURCE_DIR");
    return src != nullptr ? src : ".";
}

// The whole path of the data: seeds in a folder with a non-ASCII name, the database built there
// twice (the second build replaces the first), opened there, and observed weather imported from a
// file there.
TEST(ServerFiles, DatabaseInAFolderNamedAnoBuiltTwiceAndUsed) {
    TempDir dir;
    const fs::path folder = dir.path() / u8"Año 2026";
    fs::create_directories(folder);
    fs::copy(fs::path(sourceDir()) / "server/seed", folder / u8"semillas",
             fs::copy_options::recursive);
    const std::string seeds = server::pathToUtf8(folder / u8"semillas");
    const std::string out = server::pathToUtf8(folder / u8"planeación.db");
    server::buildDatabase(seeds, out);
    server::buildDatabase(seeds, out);
    EXPECT_FALSE(fs::exists(server::pathFromUtf8(out + ".tmp")));

    const std::string weather = server::pathToUtf8(folder / u8"clima diario ñ.txt");
    write(weather,
          "FECHA\tPRECIP\tEVAP\tTMAX\tTMIN\n"
          "2020-01-01\t0.0\t4.1\t25.0\t8.0\n"
          "2020-01-02\t1.5\t3.9\t24.0\t9.5\n");
    server::Database db(out, 1);
    ASSERT_FALSE(db.readOnly());
    auto conn = db.acquire();
    const auto report = server::importObservedWeather(*conn, 76675, weather);
    EXPECT_EQ(report.days, 2);
}

}  // namespace
