// The whole start-up against the real planning server: the edition from the command line or the
// user, the host setting, the progress texts and the cursor, and the catalogues exactly as the
// server holds them, with their nesting, labels and current rows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "../support/loopback.h"
#include "remote/providerconnection.h"
#include "startupfixture.h"
#include "support/servers.h"
#include "tarranque.h"
#include "ufrmsplash.h"

namespace {

const char* const kServer = testnet::loopback(41);

class Loading : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new testsupport::PlanningServer(kServer); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    // The catalogue as the server sends it, fetched over a connection of the test's own.
    static values::Packet fromServer(const std::string& edition, const std::string& provider) {
        remote::Connection c;
        c.setParam("HostName", kServer);
        c.setParam("ServerConnection", "TsmModulo.GetConnection" + edition);
        remote::ProviderConnection dsp(c);
        return dsp.getRecordsAndWait(provider);
    }

    static testsupport::PlanningServer* s_server;
};

testsupport::PlanningServer* Loading::s_server = nullptr;

const values::Value& cell(const values::Packet& p, std::size_t row, const std::string& field) {
    for (std::size_t i = 0; i < p.fields.size(); ++i) {
        if (p.fields[i].name == field) {
            return p.rows.at(row).values.at(i);
        }
    }
    throw std::runtime_error("no column " + field);
}

// Every stored field of every row, and for nested fields every detail row, as the server sent it.
void expectSameRows(data::Dataset& ds, const values::Packet& packet) {
    ASSERT_EQ(ds.recordCount(), static_cast<int>(packet.rows.size())) << ds.name();
    ds.first();
    for (std::size_t r = 0; r < packet.rows.size(); ++r, ds.next()) {
        for (const auto& f : ds.fields()) {
            if (f->calculated()) {
                continue;
            }
            SCOPED_TRACE(ds.name() + "." + f->fieldName() + " row " + std::to_string(r));
            const values::Value& sent = cell(packet, r, f->fieldName());
            if (f->dataType() == values::FieldType::Nested) {
                expectSameRows(*f->nestedDataset(),
                               *std::get<std::shared_ptr<values::Packet>>(sent));
            } else {
                EXPECT_EQ(f->value(), sent);
            }
        }
    }
    ds.first();
}

}  // namespace

TEST_F(Loading, TheEditionOnTheCommandLineIsKeptAsTypedAndTheCataloguesLoadInOrder) {
    auto dm = startupfixture::createModule(
        {QStringLiteral("tovenal"), QStringLiteral("tovePAPA"), QStringLiteral("ToveCana")},
        QLatin1String(kServer));
    const auto& t = startupfixture::trace();
    EXPECT_EQ(
        t.loads,
        (QStringList{QStringLiteral("Cargando idioma español"),
                     QStringLiteral("Conectando al servidor ") + QLatin1String(kServer),
                     QStringLiteral("Cargando texturas de suelo"),
                     QStringLiteral("Cargando sistemas de riego"),
                     QStringLiteral("Cargando cultivos"), QStringLiteral("Cargando distritos")}));
    // Default cursor up to the connection, the hourglass while loading.
    EXPECT_EQ(t.hourglass, (std::vector<bool>{false, false, true, true, true, true}));
    EXPECT_FALSE(startupfixture::overrideCursor().has_value());
    EXPECT_FALSE(t.quitRequested);
    EXPECT_TRUE(t.pauses.empty());
    EXPECT_EQ(frmSplash, nullptr);  // freed at the end of the start-up

    EXPECT_EQ(dm->Nombre(), QStringLiteral("tovePAPA"));
    EXPECT_EQ(dm->property("Nombre").toString(), QStringLiteral("tovePAPA"));
    EXPECT_EQ(dm->Conexion().param("ServerConnection"), "TsmModulo.GetConnectiontovePAPA");
    EXPECT_EQ(dm->Conexion().param("HostName"), kServer);
    EXPECT_TRUE(dm->Conexion().connected());
    // The server took the edition from that setting.
    EXPECT_EQ(dm->Conexion().serverProduct(), "Tovenal Papa");

    expectSameRows(dm->Catalogo("cdsSuelo"), fromServer("TovePapa", "dspSuelos"));
    expectSameRows(dm->Catalogo("cdsSistema"), fromServer("TovePapa", "dspSistemas"));
    expectSameRows(dm->Catalogo("cdsCultivo"), fromServer("TovePapa", "dspCultivo"));
    expectSameRows(dm->Catalogo("cdsEstado"), fromServer("TovePapa", "dspEstado"));
}

TEST_F(Loading, AfterLoadingEveryCatalogueStandsOnItsFirstRow) {
    auto dm = startupfixture::createModule(
        {QStringLiteral("tovenal"), QStringLiteral("ToveGranos")}, QLatin1String(kServer));
    ASSERT_FALSE(startupfixture::trace().quitRequested);
    for (data::Dataset* ds : {&dm->Catalogo("cdsSuelo"), &dm->Catalogo("cdsSistema"),
                              &dm->Catalogo("cdsCultivo"), &dm->Catalogo("cdsEstado")}) {
        EXPECT_TRUE(ds->active()) << ds->name();
        EXPECT_FALSE(ds->isEmpty()) << ds->name();
        EXPECT_EQ(ds->recNo(), 0) << ds->name();
    }
    // Details on the first detail row of their master's current row.
    const values::Packet crops = fromServer("ToveGranos", "dspCultivo");
    const auto& firstTypes = *std::get<std::shared_ptr<values::Packet>>(cell(crops, 0, "dtsTipo"));
    ASSERT_FALSE(firstTypes.rows.empty());
    EXPECT_EQ(dm->Catalogo("cdsTipo").recNo(), 0);
    EXPECT_EQ(dm->Campo("cdsTipoID_TIPO")->value(), cell(firstTypes, 0, "ID_TIPO"));
    EXPECT_EQ(dm->Catalogo("cdsEstacion").recNo(), 0);

    // The current system is the one of the crop-type row computed last, and the crop type's label
    // joins its name and that system's, cut to the field's 50 characters.
    const auto expectTypeFollowsItsSystem = [&dm] {
        EXPECT_EQ(dm->Campo("cdsSistemaID_SISTEMA")->asString(),
                  dm->Campo("cdsTipoID_SISTEMA")->asString());
        EXPECT_EQ(dm->Campo("cdsTipoTIPO")->asString(),
                  (dm->Campo("cdsTipoNOMBRE")->asString() + " - " +
                   dm->Campo("cdsSistemaNOMBRE")->asString())
                      .substr(0, 50));
    };
    expectTypeFollowsItsSystem();
    EXPECT_EQ(dm->Catalogo("cdsSubsistema").recNo(),
              dm->Catalogo("cdsSubsistema").isEmpty() ? -1 : 0);
    const values::Packet systems = fromServer("ToveGranos", "dspSistemas");
    for (std::size_t r = 0; r < systems.rows.size(); ++r) {
        if (std::get<std::string>(cell(systems, r, "ID_SISTEMA")) ==
            dm->Campo("cdsSistemaID_SISTEMA")->asString()) {
            const auto& subs =
                *std::get<std::shared_ptr<values::Packet>>(cell(systems, r, "dtsSubsistemas"));
            EXPECT_EQ(dm->Catalogo("cdsSubsistema").recordCount(),
                      static_cast<int>(subs.rows.size()));
        }
    }

    // Every crop type's label follows its own system, whichever crop is current.
    for (dm->Catalogo("cdsCultivo").first(); !dm->Catalogo("cdsCultivo").eof();
         dm->Catalogo("cdsCultivo").next()) {
        for (dm->Catalogo("cdsTipo").first(); !dm->Catalogo("cdsTipo").eof();
             dm->Catalogo("cdsTipo").next()) {
            expectTypeFollowsItsSystem();
        }
    }
    // The soils carry their water properties.
    for (dm->Catalogo("cdsSuelo").first(); !dm->Catalogo("cdsSuelo").eof();
         dm->Catalogo("cdsSuelo").next()) {
        EXPECT_EQ(dm->Campo("cdsSueloHA")->asFloat(),
                  dm->Campo("cdsSueloCC")->asFloat() - dm->Campo("cdsSueloPMP")->asFloat());
        EXPECT_FALSE(dm->Campo("cdsSueloHA")->isNull());
    }
}

TEST_F(Loading, EditionsGetTheirOwnCatalogues) {
    auto granos = startupfixture::createModule(
        {QStringLiteral("tovenal"), QStringLiteral("ToveGranos")}, QLatin1String(kServer));
    auto nogal = startupfixture::createModule(
        {QStringLiteral("tovenal"), QStringLiteral("ToveNogal")}, QLatin1String(kServer));
    ASSERT_TRUE(granos->Catalogo("cdsCultivo").active() && nogal->Catalogo("cdsCultivo").active());
    EXPECT_NE(granos->Campo("cdsCultivoID_CULTIVO")->asString(),
              nogal->Campo("cdsCultivoID_CULTIVO")->asString());
    expectSameRows(nogal->Catalogo("cdsCultivo"), fromServer("ToveNogal", "dspCultivo"));
}

TEST_F(Loading, WithoutAnEditionTheUserPicksItOnTheSplashWindow) {
    QStringList seen;
    QTimer::singleShot(100, [&] {
        auto* splash = qobject_cast<TfrmSplash*>(QApplication::activeModalWidget());
        ASSERT_NE(splash, nullptr);
        // Modal, on the first picture, with no text, before anything else happened.
        seen.append(QString::number(splash->imgSplash->itemIndex()));
        seen.append(splash->lblLoad->text());
        seen.append(QString::number(startupfixture::trace().loads.size()));
        splash->imgSplash->goToNext();
        splash->imgSplashDblClick();
    });
    auto dm = startupfixture::createModule({QStringLiteral("tovenal")}, QLatin1String(kServer));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("0"), QString(), QStringLiteral("0")}));
    EXPECT_EQ(dm->Nombre(), QStringLiteral("ToveNogal"));
    EXPECT_EQ(dm->Conexion().serverProduct(), "Tovenal Nogal");
    EXPECT_EQ(startupfixture::trace().loads.value(0), QStringLiteral("Cargando idioma español"));
}

TEST_F(Loading, TheHostComesFromTheSettingsUnlessTheEnvironmentNamesOne) {
    QTemporaryDir dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    qunsetenv("TOVENAL_HOST");
    EXPECT_EQ(TdmData::HostDelServidor(), QStringLiteral("localhost"));
    {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tovenal"),
                    QStringLiteral("Tovenal"));
        s.setValue(QStringLiteral("Servidor/HostName"), QString::fromLatin1(kServer));
    }
    EXPECT_EQ(TdmData::HostDelServidor(), QString::fromLatin1(kServer));
    qputenv("TOVENAL_HOST", "127.0.0.99");
    EXPECT_EQ(TdmData::HostDelServidor(), QStringLiteral("127.0.0.99"));

    // The protocol (in lower case) and the authority file are read the same way.
    EXPECT_EQ(TdmData::ProtocoloDelServidor(), QStringLiteral("http"));
    EXPECT_TRUE(TdmData::AutoridadesDelServidor().isEmpty());
    {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tovenal"),
                    QStringLiteral("Tovenal"));
        s.setValue(QStringLiteral("Servidor/Protocolo"), QStringLiteral("HTTPS"));
        s.setValue(QStringLiteral("Servidor/ArchivoCA"), QStringLiteral("/etc/tovenal/ca.pem"));
    }
    EXPECT_EQ(TdmData::ProtocoloDelServidor(), QStringLiteral("https"));
    EXPECT_EQ(TdmData::AutoridadesDelServidor(), QStringLiteral("/etc/tovenal/ca.pem"));
    qputenv("TOVENAL_PROTOCOL", "http");
    EXPECT_EQ(TdmData::ProtocoloDelServidor(), QStringLiteral("http"));
    qunsetenv("TOVENAL_PROTOCOL");
    {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tovenal"),
                    QStringLiteral("Tovenal"));
        s.remove(QStringLiteral("Servidor/Protocolo"));
        s.remove(QStringLiteral("Servidor/ArchivoCA"));
    }

    // The whole start-up with the setting alone.
    startupfixture::trace() = {};
    qunsetenv("TOVENAL_HOST");
    TdmData::LineaDeOrdenes = [] {
        return QStringList{QStringLiteral("tovenal"), QStringLiteral("ToveCana")};
    };
    TdmData dm(qApp);
    EXPECT_TRUE(TArranque(dm).IniciarYEsperar());
    EXPECT_EQ(dm.Conexion().param("HostName"), kServer);
    EXPECT_TRUE(dm.Catalogo("cdsEstado").active());
    EXPECT_FALSE(startupfixture::takeQuitRequest());
    // Nothing is written back.
    QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tovenal"),
                QStringLiteral("Tovenal"));
    EXPECT_EQ(s.allKeys(), QStringList{QStringLiteral("Servidor/HostName")});
}
