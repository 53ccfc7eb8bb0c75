// The tovenal-server executable: its start-up messages, the database faults, the editor and
// import commands, and its request log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "process.h"
#include "server/base/paths.h"
#include "server/store/catalog.h"
#include "support.h"
#include "wire/codec.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(server::pathFromUtf8(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned modeOf(const std::string& path) {
    return static_cast<unsigned>(fs::status(server::pathFromUtf8(path)).permissions() &
                                 fs::perms::mask);
}

httplib::Client clientFor(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(20, 0);
    return c;
}

TEST(Executable, DatabaseFaultsAreReportedAtStart) {
    TempDir dir;
    writeFile(dir.file("texto.db"), "no soy una base de datos\n");
    const std::vector<std::pair<std::string, std::string>> cases{
        {dir.file("falta.db"), "No se encontró la base de datos " + dir.file("falta.db")},
        {dir.file("texto.db"), "no es una base de datos de planeación válida"},
        {dir.path().string(), "no es un archivo"},
    };
    for (const auto& [db, message] : cases) {
        Process p(dir, {"--listen", "127.0.0.1", "--port", "0", "--db", db});
        EXPECT_EQ(p.wait(), 1) << db;
        EXPECT_NE(p.err().find(message), std::string::npos) << p.err();
    }
    Process bad(dir, {"--port", "ochenta"});
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_NE(bad.err().find("--port espera un número entero"), std::string::npos) << bad.err();
    Process help(dir, {"--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.err().find("--import-weather"), std::string::npos);
}

// Stopped the way a user stops it, the server closes every connection of the file: SQLite then
// folds its write-ahead log back and removes it, so nothing is left beside the database (an
// installed server's folder, which its uninstaller removes, must not keep them).
TEST(Executable, StoppedServerLeavesNoWriteAheadLog) {
    if (testsupport::onPostgres()) {
        GTEST_SKIP() << "the SQLite store's files";
    }
    TempDir dir;
    const std::string db = copyOfBundledDb(dir);
    Process p(dir, {"--listen", "127.0.0.1", "--port", "0", "--db", db, "--threads", "4"});
    const int port = p.port();
    ASSERT_GT(port, 0) << p.err();
    auto c = clientFor(port);
    const std::string s = connect(c, "ToveGranos", port);
    const std::string maize =
        typeId(*server::Database(db).acquire(), "Grano ciclo intermedio", "Gravedad", "ToveGranos");
    // Several requests, so that more than one event loop keeps a connection of its own.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(send(c, "GET", planPath(maize, "76577", "2025-03-01 00:00:00.000", "0.1", "50"),
                       {}, sessionHeader(s))
                      .status,
                  200);
    }
    ASSERT_TRUE(fs::exists(server::pathFromUtf8(db + "-wal")));
    EXPECT_EQ(p.stop(), 0) << p.err();
    EXPECT_FALSE(fs::exists(server::pathFromUtf8(db + "-wal")));
    EXPECT_FALSE(fs::exists(server::pathFromUtf8(db + "-shm")));
}

// A certificate that does not load is reported in Spanish and the program ends with status 1,
// with its request log on (the log's thread must not outlive a front that failed to start).
TEST(Executable, UnreadableCertificateIsReported) {
    TempDir dir;
    writeFile(dir.file("cert.pem"), "no soy un certificado\n");
    Process p(dir, {"--listen", "127.0.0.1", "--port", "0", "--db", bundledDb(), "--tls-cert",
                    dir.file("cert.pem"), "--tls-key", dir.file("cert.pem")});
    EXPECT_EQ(p.wait(), 1) << p.err();
    // A build without TLS (Windows for now) refuses HTTPS itself before reading the file.
    EXPECT_TRUE(p.err().find("No se puede cargar el certificado TLS") != std::string::npos ||
                p.err().find("se compiló sin TLS") != std::string::npos)
        << p.err();
}

TEST(Executable, ReadOnlyDatabaseStillServesAndRefusesWrites) {
    if (testsupport::onPostgres()) {
        GTEST_SKIP() << "a file without write permission: the SQLite store's case";
    }
    TempDir dir;
    const std::string db = copyOfBundledDb(dir);
    fs::permissions(server::pathFromUtf8(db),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Process add(
        dir, {"--editors", dir.file("editores"), "--add-editor", "luis", "--iterations", "210000"},
        "pa:ss word\n");
    ASSERT_EQ(add.wait(), 0) << add.err();
    Process p(dir, {"--listen", "127.0.0.1", "--port", "0", "--db", db, "--editors",
                    dir.file("editores")});
    const int port = p.port();
    ASSERT_GT(port, 0) << p.err();
    EXPECT_NE(p.err().find("sólo lectura"), std::string::npos) << p.err();
    auto c = clientFor(port);
    const std::string s =
        connect(c, "ToveGranos", port,
                {{"Authorization",
                  httplib::make_basic_authentication_header("luis", "pa:ss word").second}});
    values::Packet d;
    d.fields = server::fieldDefs(*server::findProvider("dspSuelos")->master);
    d.rows.push_back(values::Row{{std::string("{C0FFEE00-0000-4000-8000-000000000009}"), 1.0, 1.0,
                                  std::string("Nueva"), 1.0, 1.0},
                                 values::RowState::Inserted,
                                 {}});
    const Answer a = send(c, "POST", "/datasnap/rest/TsmModulo/%22AS_ApplyUpdates%22/dspSuelos/0/",
                          wire::encodeDelta(d).dump(), sessionHeader(s));
    ASSERT_EQ(a.status, 200) << a.raw;
    const auto rejected = wire::decodeRejected(a.body["result"][1]);
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_NE(rejected[0].message.find("sólo lectura"), std::string::npos);
    const std::string maize =
        typeId(*server::Database(db).acquire(), "Grano ciclo intermedio", "Gravedad", "ToveGranos");
    EXPECT_EQ(send(c, "GET", planPath(maize, "76577", "2025-03-01 00:00:00.000", "0.1", "50"), {},
                   sessionHeader(s))
                  .status,
              200);
    EXPECT_EQ(p.stop(), 0);
    // The request log: method, path, status and time, and no secret in it.
    const std::string log = p.err();
    const auto line = log.find("GET /datasnap/rest/TsmModulo/GetPlan/");
    ASSERT_NE(line, std::string::npos) << log;
    const std::string rest = log.substr(line, log.find('\n', line) - line);
    EXPECT_NE(rest.find("/0.1/50/ 200 "), std::string::npos) << rest;
    EXPECT_NE(rest.find(" ms sesión " + s.substr(0, 4) + "..."), std::string::npos) << rest;
    EXPECT_EQ(log.find(s), std::string::npos);
    EXPECT_EQ(log.find("pa:ss"), std::string::npos);
}

TEST(Executable, EditorsFileHoldsNoPassword) {
    TempDir dir;
    const std::string file = dir.file("editores");
    Process add(dir, {"--editors", file, "--add-editor", "maria", "--iterations", "210000"},
                "contraseña-larga\n");
    ASSERT_EQ(add.wait(), 0) << add.err();
    const std::string text = readAll(file);
    EXPECT_EQ(text.find("contraseña"), std::string::npos);
    EXPECT_EQ(text.rfind("maria:pbkdf2-sha256:210000:", 0), 0u) << text;
    if (filesHaveModes()) {
        EXPECT_EQ(modeOf(file), 0600u);
    }
    const auto list = server::EditorList::load(file);
    EXPECT_TRUE(list.verify("maria", "contraseña-larga"));
    EXPECT_FALSE(list.verify("maria", "contraseña-larg"));
    EXPECT_FALSE(list.verify("pedro", "contraseña-larga"));
    Process empty(dir, {"--editors", file, "--add-editor", "pedro"}, "\n");
    EXPECT_EQ(empty.wait(), 1);
    EXPECT_NE(empty.err().find("vacía"), std::string::npos);
    writeFile(dir.file("roto"), "maria:plain:text\n");
    Process broken(dir, {"--port", "0", "--db", bundledDb(), "--editors", dir.file("roto")});
    EXPECT_EQ(broken.wait(), 1);
    EXPECT_NE(broken.err().find("línea 1"), std::string::npos) << broken.err();
}

TEST(Executable, EditorsFileIsWrittenSafely) {
    if (!filesHaveModes()) {
        GTEST_SKIP() << "file modes (0600 whatever the umask) are POSIX; Windows keeps who may "
                        "read a file in its access list";
    }
    TempDir dir;
    const std::string file = dir.file("editores");
    // A link planted where a fixed temporary name would be must not redirect the write.
    writeFile(dir.file("victima"), "intacto\n");
    fs::create_symlink(dir.file("victima"), file + ".tmp");
    const unsigned saved = setFileCreationMask(0);
    Process add(dir, {"--editors", file, "--add-editor", "maria"}, "contraseña-larga\n");
    setFileCreationMask(saved);
    ASSERT_EQ(add.wait(), 0) << add.err();
    EXPECT_EQ(readAll(dir.file("victima")), "intacto\n");
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_NE(readAll(file).find("maria:pbkdf2-sha256:210000:"), std::string::npos);
}

TEST(Executable, EditorsNeedEnoughRounds) {
    TempDir dir;
    const std::string file = dir.file("editores");
    Process add(dir, {"--editors", file, "--add-editor", "maria"}, "contraseña-larga\n");
    ASSERT_EQ(add.wait(), 0) << add.err();
    EXPECT_NE(readAll(file).find("maria:pbkdf2-sha256:210000:"), std::string::npos);
    // Fewer rounds than the default are refused.
    Process weak(dir, {"--editors", file, "--add-editor", "pedro", "--iterations", "1000"},
                 "otra-clave\n");
    EXPECT_EQ(weak.wait(), 2);
    EXPECT_NE(weak.err().find("--iterations"), std::string::npos) << weak.err();
    EXPECT_EQ(readAll(file).find("pedro"), std::string::npos);
}

TEST(Executable, ASecondServerOnAPortInUseStopsWithAClearMessage) {
    TempDir dir;
    Process first(dir, {"--listen", "127.0.0.1", "--port", "0", "--db", bundledDb(), "--quiet"});
    const int port = first.port();
    ASSERT_GT(port, 0) << first.err();
    Process second(dir, {"--listen", "127.0.0.1", "--port", std::to_string(port), "--db",
                         bundledDb(), "--quiet"});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.err().find("ya está en uso"), std::string::npos) << second.err();
    // The first one still answers every connection.
    for (int i = 0; i < 5; ++i) {
        auto c = clientFor(port);
        connect(c, "TovePapa", port);
    }
    EXPECT_EQ(first.stop(), 0);
}

TEST(Executable, ImportsObservedWeatherAndServesTheBundledDatabaseByDefault) {
    TempDir dir;
    const std::string db = copyOfBundledDb(dir);
    std::ostringstream f;
    f << "ESTACIÓN : 15126\nFECHA\tPRECIP\tEVAP\tTMAX\tTMIN\n";
    for (int d = server::serialFromCivil(2020, 1, 1); d <= server::serialFromCivil(2021, 12, 31);
         ++d) {
        f << server::isoDate(d) << "\t0\tNulo\t" << (d % 7 == 0 ? "NULO" : "24.5") << "\t8\n";
    }
    writeFile(dir.file("dia15126.txt"), f.str());
    Process imp(dir,
                {"--import-weather", dir.file("dia15126.txt"), "--station", "76675", "--db", db});
    ASSERT_EQ(imp.wait(), 0) << imp.err();
    EXPECT_NE(imp.err().find("731 días observados"), std::string::npos) << imp.err();
    Process none(dir, {"--import-weather", dir.file("dia15126.txt"), "--station", "1", "--db", db});
    EXPECT_EQ(none.wait(), 1);
    EXPECT_NE(none.err().find("No existe la estación 1"), std::string::npos);
    {
        server::Database d(db);
        auto c = d.acquire();
        auto s = c->prepare("SELECT COUNT(*), COUNT(TMAX10) FROM CLIMA WHERE ID_ESTACION = 76675");
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.integer(0), 731);
        EXPECT_LT(s.integer(1), 731);
    }
    // Without --db the program serves <its folder>/../data/tovenal.db, the bundled one.
    Process p(dir, {"--listen", "127.0.0.1", "--port", "0", "--quiet"});
    const int port = p.port();
    ASSERT_GT(port, 0) << p.err();
    EXPECT_NE(p.err().find("data/tovenal.db"), std::string::npos);
    auto c = clientFor(port);
    connect(c, "TovePapa", port);
    EXPECT_EQ(p.stop(), 0);
    EXPECT_EQ(p.err().find("GET "), std::string::npos);  // --quiet
}

}  // namespace
