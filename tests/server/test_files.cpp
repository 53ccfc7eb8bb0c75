// The server's file seam (server/base/paths.*): UTF-8 paths reach the system intact, replacing a
// file that exists works, and the executable's folder is found. It needs nothing else of the
// server, so the Windows tree runs it under Wine too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "server/base/paths.h"

namespace {

namespace fs = std::filesystem;

class ServerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir =
            fs::temp_directory_path() / ("tovenal-files-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string file(const char8_t* name) const { return server::pathToUtf8(m_dir / name); }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream(server::pathFromUtf8(path), std::ios::binary) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(server::pathFromUtf8(path), std::ios::binary);
        std::string text;
        std::getline(in, text);
        return text;
    }

    fs::path m_dir;
};

TEST_F(ServerFiles, ReplaceFileReplacesAnExistingFileAndNamesTheTargetOnFailure) {
    const std::string from = file(u8"nuevo señal.txt");
    const std::string to = file(u8"Año.txt");
    write(from, "nuevo");
    write(to, "viejo");
    server::replaceFile(from, to);
    EXPECT_EQ(read(to), "nuevo");
    EXPECT_FALSE(fs::exists(server::pathFromUtf8(from)));

    write(from, "otra vez");
    server::replaceFile(from, to);
    EXPECT_EQ(read(to), "otra vez");

    try {
        server::replaceFile(from, to);
        ADD_FAILURE() << "a missing file replaced the target";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("No se puede escribir " + to + ": ", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(read(to), "otra vez");
}

TEST_F(ServerFiles, Utf8NamesRoundTripThroughTheSystem) {
    const std::string name = file(u8"Año ñandú 2026.csv");
    write(name, "x");
    bool found = false;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        found = found || server::pathToUtf8(entry.path()) == name;
    }
    EXPECT_TRUE(found) << name;
    server::removeFileQuietly(name);
    EXPECT_FALSE(fs::exists(server::pathFromUtf8(name)));
    server::removeFileQuietly(name);  // a missing file is no error
}

TEST_F(ServerFiles, ExecutableDirectoryIsWhereThisTestRuns) {
    // Both trees put the test executables in <tree>/tests.
    const fs::path dir = server::pathFromUtf8(server::executableDirectory(nullptr));
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(dir.filename(), "tests");
}

TEST(ServerCommandLine, ArgumentsComeAsUtf8) {
#ifdef _WIN32
    // The process's own command line: its first word is this test's executable.
    const auto args = server::utf8Arguments(0, nullptr);
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("test_server_"), std::string::npos) << args[0];
#else
    const char* const argv[] = {"tovenal-server", "--db", "/datos/A\xC3\xB1o/tovenal.db"};
    EXPECT_EQ(server::utf8Arguments(3, argv),
              (std::vector<std::string>{"tovenal-server", "--db", "/datos/Año/tovenal.db"}));
#endif
}

}  // namespace
