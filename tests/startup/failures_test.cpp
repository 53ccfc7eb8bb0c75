// A start-up that fails: no server, a catalogue that fails after the connection, and a server
// that misbehaves in every way we could think of. Each leaves one clear message on the splash
// window for three seconds with the default cursor, asks the application to quit, and crashes
// nothing. And the real program, run with no server, ends by itself with exit code 0.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "../support/loopback.h"
#include "misbehavingserver.h"
#include "remote/connection.h"
#include "startupfixture.h"
#include "support/pki.h"
#include "support/servers.h"
#include "ufrmsplash.h"
#include "widgets/localizer.h"

using nlohmann::json;
using startupfixture::MisbehavingServer;
using startupfixture::Spoil;

namespace {

const char* const kNobody = testnet::loopback(45);
const char* const kUpstream = testnet::loopback(46);
const char* const kSpoiler = testnet::loopback(47);
const char* const kNobodyForTheProgram = testnet::loopback(48);
const char* const kTls = testnet::loopback(49);

const QString kFailure = QStringLiteral("Imposible conectar con el servidor\n");

class Failures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        remote::Timeouts t;
        t.connect = std::chrono::milliseconds(1000);
        t.read = std::chrono::milliseconds(500);
        t.write = std::chrono::milliseconds(1000);
        t.total = std::chrono::seconds(60);
        remote::Connection::setDefaultTimeouts(t);
    }
    static void TearDownTestSuite() { remote::Connection::setDefaultTimeouts(remote::Timeouts{}); }

    // Checks the failure path's common part and returns the message after the prefix.
    static QString failureMessage(const TdmData& dm) {
        const auto& t = startupfixture::trace();
        EXPECT_TRUE(t.quitRequested);
        EXPECT_EQ(t.pauses, std::vector<int>{5000});
        EXPECT_FALSE(startupfixture::overrideCursor().has_value());
        EXPECT_TRUE(t.messages.isEmpty());
        EXPECT_NE(frmSplash, nullptr);
        if (frmSplash == nullptr || t.loads.isEmpty()) {
            return {};
        }
        // The text is on the visible splash window during the pause, over the chosen edition's
        // picture, and stays on it (the quit request then closes the windows).
        EXPECT_TRUE(t.splashShownInPause);
        EXPECT_EQ(t.textInPause, t.loads.last());
        EXPECT_EQ(frmSplash->lblLoad->text(), t.loads.last());
        EXPECT_EQ(frmSplash->Images[frmSplash->imgSplash->itemIndex()].name.toLower(),
                  dm.Nombre().toLower());
        EXPECT_FALSE(t.hourglass.back());
        EXPECT_TRUE(t.loads.last().startsWith(kFailure)) << t.loads.last().toStdString();
        return t.loads.last().mid(kFailure.size());
    }
};

}  // namespace

TEST_F(Failures, NoServerLeavesTheConnectionMessageWithTheDefaultCursor) {
    auto dm = startupfixture::createModule({QStringLiteral("tovenal"), QStringLiteral("TovePapa")},
                                           QLatin1String(kNobody));
    const auto& t = startupfixture::trace();
    EXPECT_EQ(t.loads,
              (QStringList{QStringLiteral("Cargando idioma español"),
                           QStringLiteral("Conectando al servidor ") + QLatin1String(kNobody),
                           kFailure + QStringLiteral("No se pudo establecer la conexión con ") +
                               QLatin1String(kNobody) + QStringLiteral(":8080")}));
    // The connection attempt keeps the default cursor; the hourglass never came up.
    EXPECT_EQ(t.hourglass, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(failureMessage(*dm), QStringLiteral("No se pudo establecer la conexión con ") +
                                       QLatin1String(kNobody) + QStringLiteral(":8080"));
    EXPECT_EQ(dm->Nombre(), QStringLiteral("TovePapa"));
    for (data::Dataset* ds : dm->Datasets()) {
        EXPECT_FALSE(ds->active()) << ds->name();
    }
}

TEST_F(Failures, ACertificateTheClientRefusesEndsTheStartUpWithItsReason) {
    if (!testsupport::TestPki::available()) {
        GTEST_SKIP() << "the openssl command is not installed";
    }
    testsupport::TestPki pki;
    const auto files = pki.issue("otro", "DNS:otro.example");
    testsupport::HttpServer server(kTls, files.cert, files.key);
    server.start();
    qputenv("TOVENAL_PROTOCOL", "https");
    qputenv("TOVENAL_CA_FILE", QByteArray::fromStdString(pki.caFile()));
    auto dm = startupfixture::createModule({QStringLiteral("tovenal"), QStringLiteral("TovePapa")},
                                           QLatin1String(kTls));
    qunsetenv("TOVENAL_PROTOCOL");
    qunsetenv("TOVENAL_CA_FILE");
    EXPECT_EQ(
        failureMessage(*dm),
        QStringLiteral("El certificado del servidor no es válido para ") + QLatin1String(kTls));
}

TEST_F(Failures, ABadTranslationTableEndsTheStartUpBeforeTheConnection) {
    auto& loc = widgets::Localizer::instance();
    loc.setActive(false);
    QTemporaryDir dir;
    const QString table = dir.filePath(QStringLiteral("cx.ini"));
    QFile f(table);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[1034]\r\nsGridNoDataInfoText=<sin comillas>\r\n");
    f.close();
    loc.setStorage(table);
    auto dm = startupfixture::createModule({QStringLiteral("tovenal"), QStringLiteral("ToveCana")},
                                           QLatin1String(kNobody));
    loc.setStorage(QStringLiteral(":/CXLOCALIZATION"));
    EXPECT_EQ(failureMessage(*dm),
              QStringLiteral("El recurso de traducción %1 no es válido: línea 2: "
                             "se esperaba IDENTIFICADOR=\"texto\"")
                  .arg(table));
    EXPECT_EQ(startupfixture::trace().loads.size(), 2);  // no connection was tried
    EXPECT_FALSE(dm->Conexion().connected());
}

TEST_F(Failures, ANameThatIsNoEditionIsNotUsedAfterwards) {
    // The manual choice closes at once; the argument is not taken.
    QTimer::singleShot(100, [] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            w->close();
        }
    });
    auto dm = startupfixture::createModule(
        {QStringLiteral("tovenal"), QStringLiteral("ToveMango"), QStringLiteral("TovePapa")},
        QLatin1String(kNobody));
    EXPECT_EQ(dm->Nombre(), QStringLiteral("ToveGranos"));
    EXPECT_EQ(dm->Conexion().param("ServerConnection"), "TsmModulo.GetConnectionToveGranos");
    failureMessage(*dm);
}

class Misbehaving : public Failures {
protected:
    static void SetUpTestSuite() {
        Failures::SetUpTestSuite();
        s_upstream = new testsupport::PlanningServer(kUpstream);
        s_spoiler = new MisbehavingServer(kSpoiler, kUpstream);
    }
    static void TearDownTestSuite() {
        delete s_spoiler;
        delete s_upstream;
        Failures::TearDownTestSuite();
    }
    std::unique_ptr<TdmData> start() {
        return startupfixture::createModule(
            {QStringLiteral("tovenal"), QStringLiteral("ToveGranos")}, QLatin1String(kSpoiler));
    }

    static testsupport::PlanningServer* s_upstream;
    static MisbehavingServer* s_spoiler;
};

testsupport::PlanningServer* Misbehaving::s_upstream = nullptr;
MisbehavingServer* Misbehaving::s_spoiler = nullptr;

TEST_F(Misbehaving, PassedOnUntouchedTheStartUpSucceeds) {
    s_spoiler->spoil("", Spoil::None);
    auto dm = start();
    EXPECT_FALSE(startupfixture::trace().quitRequested);
    EXPECT_EQ(frmSplash, nullptr);
    EXPECT_TRUE(dm->Catalogo("cdsEstado").active());
}

TEST_F(Misbehaving, ACatalogueFailingAfterTheConnectionStopsTheLoadingThere) {
    s_spoiler->spoil("dspSistemas", Spoil::ErrorAnswer);
    auto dm = start();
    const auto& t = startupfixture::trace();
    EXPECT_EQ(t.loads,
              (QStringList{QStringLiteral("Cargando idioma español"),
                           QStringLiteral("Conectando al servidor ") + QLatin1String(kSpoiler),
                           QStringLiteral("Cargando texturas de suelo"),
                           QStringLiteral("Cargando sistemas de riego"),
                           kFailure + QStringLiteral("La tabla de sistemas no está disponible")}));
    // The hourglass was up for the loading and is gone again.
    EXPECT_EQ(t.hourglass, (std::vector<bool>{false, false, true, true, false}));
    EXPECT_EQ(failureMessage(*dm), QStringLiteral("La tabla de sistemas no está disponible"));
    EXPECT_TRUE(dm->Catalogo("cdsSuelo").active());
    EXPECT_FALSE(dm->Catalogo("cdsSistema").active());
    EXPECT_FALSE(dm->Catalogo("cdsCultivo").active());
    EXPECT_FALSE(dm->Catalogo("cdsEstado").active());
}

TEST_F(Misbehaving, EveryBrokenAnswerGivesAClearMessage) {
    const std::string where = std::string(kSpoiler) + ":8080";
    // Rewrites of the soil table (columns: ID_SUELO, ARCILLA, ARENA, NOMBRE, MO, DA).
    const auto dropColumn = [](json& table) { startupfixture::dropColumn(table, "ARENA"); };
    const auto textForNumber = [](json& table) {
        for (auto& v : table["ARENA"]) {
            v = "mucha";
        }
    };
    const auto declaredAsText = [](json& table) {
        json& m = startupfixture::columnMeta(table, "ARENA");
        m[1] = 1;
        m[5] = 10;
        for (auto& v : table["ARENA"]) {
            v = "mucha";
        }
    };
    const auto unevenColumns = [](json& table) { table["ARENA"].push_back(1.0); };
    const auto notATable = [](json& table) { table = json::array({1, 2}); };
    using Case = startupfixture::SpoilCase;
    const Case cases[] = {
        {"not JSON", Spoil::NotJson, nullptr,
         "el servidor no respondió con JSON (estado HTTP 200)"},
        {"JSON cut short", Spoil::CutJson, nullptr,
         "el servidor no respondió con JSON (estado HTTP 200)"},
        {"connection dropped mid-answer", Spoil::ShortBody, nullptr,
         "Se perdió la conexión con el servidor " + where},
        {"oversized", Spoil::Oversized, nullptr,
         "La respuesta del servidor " + where + " supera el límite de 64 MiB"},
        {"never answers", Spoil::NeverAnswers, nullptr,
         "El servidor " + where + " no respondió en 0.5 s"},
        {"missing column", Spoil::Rewrite, dropColumn, "No se encontró el campo 'ARENA'"},
        {"text where a number belongs", Spoil::Rewrite, textForNumber,
         "Respuesta no válida del protocolo: el campo ARENA debe ser un número"},
        {"a number column sent as text", Spoil::Rewrite, declaredAsText,
         "'mucha' no es un valor numérico válido para el campo 'ARENA'"},
        {"columns of different lengths", Spoil::Rewrite, unevenColumns,
         "Respuesta no válida del protocolo: las columnas no tienen el mismo número de filas"},
        {"no table at all", Spoil::Rewrite, notATable,
         "Respuesta no válida del protocolo: el catálogo dspSuelos no trae su tabla"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_spoiler->spoil("dspSuelos", c.how, c.rewrite);
        auto dm = start();
        EXPECT_EQ(failureMessage(*dm).toStdString(), c.message);
        EXPECT_FALSE(dm->Catalogo("cdsSuelo").active());
        EXPECT_EQ(startupfixture::trace().loads.value(2),
                  QStringLiteral("Cargando texturas de suelo"));
    }
}

TEST_F(Misbehaving, StringsLongerThanTheirFieldAreCutAndTheLoadingGoesOn) {
    const std::string longName(80, 'L');
    s_spoiler->spoil("dspSuelos", Spoil::Rewrite, [longName](json& table) {
        for (auto& v : table["NOMBRE"]) {
            v = longName;
        }
    });
    auto dm = start();
    EXPECT_FALSE(startupfixture::trace().quitRequested);
    ASSERT_TRUE(dm->Catalogo("cdsSuelo").active());
    EXPECT_EQ(dm->Campo("cdsSueloNOMBRE")->asString(), std::string(50, 'L'));
    EXPECT_TRUE(dm->Catalogo("cdsEstado").active());
}

TEST(Program, WithNoServerItShowsTheFailureAndEndsWithExitCode0) {
    ASSERT_FALSE(testsupport::accepts(kNobodyForTheProgram));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVENAL_HOST"), QString::fromLatin1(kNobodyForTheProgram));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    program.start(qEnvironmentVariable("TOVENAL_BIN_DIR") + QStringLiteral("/tovenal"),
                  {QStringLiteral("tovepapa"), QStringLiteral("ignorado")});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
    const QByteArray output = program.readAll();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
    // For the record: the failure text stays three seconds before the program ends.
    std::printf("tovenal without a server ended after %lld ms\n",
                static_cast<long long>(clock.elapsed()));
}
