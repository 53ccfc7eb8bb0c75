// The server link against the real planning server: the edition in the connect request, the four
// catalogues with their nesting, the plan request and its survival of a server restart, the
// changes a session without editor rights gets back, and the whole link over TLS.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "../support/loopback.h"
#include "data/dataset.h"
#include "formats/formats.h"
#include "remote/catalogueprovider.h"
#include "remote/connection.h"
#include "remote/providerconnection.h"
#include "remote/servermethod.h"
#include "support/pki.h"
#include "support/servers.h"
#include "wire/codec.h"
#include "wire/methods.h"

namespace {

const char* const kServer = testnet::loopback(33);
const char* const kRestarted = testnet::loopback(34);
const char* const kSecure = testnet::loopback(53);

void pointAt(remote::Connection& c, const std::string& host, const std::string& edition) {
    c.setParam("HostName", host);
    c.setParam("ServerConnection", "TsmModulo.GetConnection" + edition);
}

const values::FieldDef* fieldOf(const values::Packet& p, const std::string& name) {
    for (const auto& f : p.fields) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

int columnOf(const values::Packet& p, const std::string& name) {
    for (std::size_t i = 0; i < p.fields.size(); ++i) {
        if (p.fields[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A crop type and a station of the edition, from its catalogues.
void choosePlanInputs(remote::ProviderConnection& dsp, remote::ServerMethod& ssm) {
    const values::Packet crops = dsp.getRecordsAndWait("dspCultivo");
    const values::Packet states = dsp.getRecordsAndWait("dspEstado");
    std::string tipo, estacion;
    for (const auto& row : crops.rows) {
        const auto& types =
            *std::get<std::shared_ptr<values::Packet>>(row.values[columnOf(crops, "dtsTipo")]);
        if (!types.rows.empty()) {
            tipo = std::get<std::string>(types.rows[0].values[columnOf(types, "ID_TIPO")]);
            break;
        }
    }
    for (const auto& row : states.rows) {
        const auto& stations =
            *std::get<std::shared_ptr<values::Packet>>(row.values[columnOf(states, "dtsEstacion")]);
        if (!stations.rows.empty()) {
            estacion = std::to_string(
                std::get<std::int32_t>(stations.rows[0].values[columnOf(stations, "ID_ESTACION")]));
            break;
        }
    }
    ASSERT_FALSE(tipo.empty());
    ASSERT_FALSE(estacion.empty());
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    auto& p = ssm.params();
    p.paramByName("idTipo").setAsString(std::string(tipo));
    p.paramByName("idEstacion").setAsString(estacion);
    // The year before the current one: its climate is one of those offered to the user.
    p.paramByName("FechaSiembra")
        .setAsDateTime(formats::encodeDate(today.tm_year + 1900 - 1, 4, 1));
    p.paramByName("ha").setAsFloat(0.14056000000000002);
    p.paramByName("humedad").setAsFloat(80);
}

void expectPlan(const values::Packet& plan) {
    for (const char* column :
         {"NUMERO_RIEGO", "FECHA_RIEGO", "LAMINA", "DGCA", "ETAPA", "MENSAJE"}) {
        EXPECT_NE(fieldOf(plan, column), nullptr) << column;
    }
    EXPECT_FALSE(plan.rows.empty());
}

// The stored answer of a replayed GetPlan case (tests/server/replay/getplan.tsv: label, path,
// status, body), decoded as the client decodes it.
values::Packet replayedPlan(const std::string& label) {
    const char* source = std::getenv("TOVENAL_SOURCE_DIR");
    std::ifstream in(std::string(source != nullptr ? source : ".") +
                     "/tests/server/replay/getplan.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(label + "\t", 0) == 0) {
            const auto body = line.substr(line.rfind('\t') + 1);
            return wire::decodeTable(nlohmann::json::parse(body).at("result").back());
        }
    }
    ADD_FAILURE() << "no replayed case " << label;
    return {};
}

}  // namespace

TEST(PlanningServer, ServesTheEditionsCataloguesWithTheirNesting) {
    testsupport::PlanningServer server(kServer);
    remote::Connection c;
    // The edition as typed, in another letter case: the server takes it all the same.
    pointAt(c, kServer, "tovepapa");
    c.openAndWait();
    EXPECT_EQ(c.serverProduct(), "Tovenal Papa");
    EXPECT_FALSE(c.sessionId().empty());
    remote::ProviderConnection dsp(c);

    struct Expect {
        const char* provider;
        const char* key;
        const char* nested;
        const char* detailKey;
    };
    const Expect catalogues[] = {{"dspSuelos", "ID_SUELO", nullptr, nullptr},
                                 {"dspSistemas", "ID_SISTEMA", "dtsSubsistemas", "ID_SUBSISTEMA"},
                                 {"dspCultivo", "ID_CULTIVO", "dtsTipo", "ID_TIPO"},
                                 {"dspEstado", "ID_ESTADO", "dtsEstacion", "ID_ESTACION"}};
    for (const Expect& e : catalogues) {
        SCOPED_TRACE(e.provider);
        const values::Packet p = dsp.getRecordsAndWait(e.provider);
        EXPECT_FALSE(p.rows.empty());
        const values::FieldDef* key = fieldOf(p, e.key);
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(key->key);
        EXPECT_TRUE(key->required);
        if (e.nested == nullptr) {
            continue;
        }
        const int nested = columnOf(p, e.nested);
        ASSERT_GE(nested, 0);
        EXPECT_EQ(p.fields[static_cast<std::size_t>(nested)].type, values::FieldType::Nested);
        std::size_t details = 0;
        for (const auto& row : p.rows) {
            const auto& cell = std::get<std::shared_ptr<values::Packet>>(
                row.values[static_cast<std::size_t>(nested)]);
            ASSERT_TRUE(cell);
            details += cell->rows.size();
            if (!cell->rows.empty()) {
                EXPECT_NE(fieldOf(*cell, e.detailKey), nullptr);
            }
        }
        EXPECT_GT(details, 0u);
    }
    EXPECT_EQ(c.sessionsOpened(), 1);
}

TEST(PlanningServer, RefusesAnUnknownEditionWithItsReason) {
    testsupport::PlanningServer server(kServer);
    remote::Connection c;
    pointAt(c, kServer, "ToveMango");
    try {
        c.openAndWait();
        FAIL() << "connected";
    } catch (const wire::RemoteError& e) {
        EXPECT_NE(std::string(e.what()).find("La edición \"ToveMango\" no existe"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(c.connected());
}

TEST(PlanningServer, APlanAfterTheServerRestartedReconnectsOnce) {
    testsupport::PlanningServer server(kRestarted);
    remote::Connection c;
    pointAt(c, kRestarted, "ToveGranos");
    remote::ProviderConnection dsp(c);
    remote::ServerMethod ssm(c);
    ssm.declare(wire::getPlanMethod());
    choosePlanInputs(dsp, ssm);
    expectPlan(ssm.executeAndWait());
    const std::string firstSession = c.sessionId();

    // The new server knows nothing of the old session: it refuses it, the client connects again
    // with the same settings and repeats the request.
    server.stop();
    server.start();
    expectPlan(ssm.executeAndWait());
    EXPECT_EQ(c.sessionsOpened(), 2);
    EXPECT_NE(c.sessionId(), firstSession);
}

TEST(PlanningServer, ChangesFromASessionWithoutEditorRightsAreRefused) {
    testsupport::PlanningServer server(kServer);
    remote::Connection c;
    pointAt(c, kServer, "ToveGranos");
    remote::ProviderConnection dsp(c);
    remote::CatalogueProvider suelos(dsp, "dspSuelos");
    data::Dataset ds("cdsSuelo");
    ds.setProvider(&suelos);
    ds.open();
    ASSERT_FALSE(ds.isEmpty());
    int reconciled = 0;
    std::string message;
    ds.onReconcileError = [&](data::Dataset&, const data::ReconcileError& e, data::UpdateKind kind,
                              data::ReconcileAction&) {
        ++reconciled;
        message = e.what();
        EXPECT_EQ(kind, data::UpdateKind::Delete);
    };
    ds.deleteRecord();
    // Refused whole, before the server reads the delta, with the reason the user reads.
    try {
        ds.applyUpdates(0);
        ADD_FAILURE() << "the changes were taken";
    } catch (const wire::RemoteError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Los catálogos son de sólo lectura para esta sesión: conéctese como editor de "
                  "catálogos para modificarlos");
    }
    EXPECT_EQ(reconciled, 0);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(ds.changeCount(), 1);
    // Nothing was written: a fresh fetch still has the row.
    data::Dataset again("cdsSuelo");
    again.setProvider(&suelos);
    again.open();
    EXPECT_EQ(again.recordCount(), ds.recordCount() + 1);
}

// The real server serving HTTPS with a certificate from a throwaway authority: the client that
// trusts the authority file gets its session and the plan the server gives over plain HTTP (the
// stored replay); the same server is refused, with the reason the user reads, by a client that
// lacks the file or speaks plain HTTP to it.
TEST(PlanningServer, ServesPlansOverTlsToClientsThatTrustItsAuthority) {
    if (!testsupport::TestPki::available()) {
        GTEST_SKIP() << "the openssl command is not installed";
    }
    testsupport::TestPki pki;
    const auto files = pki.issue("servidor", std::string("IP:") + kSecure + ",DNS:localhost");
    // The replay's day: plans of past seasons depend on what "today" is.
    testsupport::PlanningServer server(
        kSecure, {"--tls-cert", files.cert, "--tls-key", files.key, "--today", "2026-06-01"});
    const values::Packet expected = replayedPlan("granos-maiz-grav-guanajuato-humedo");
    ASSERT_FALSE(expected.rows.empty());

    struct Case {
        const char* protocol;
        bool withAuthority;
        std::string refusal;  // empty: served
    };
    const std::vector<Case> cases = {
        {"https", true, ""},
        {"https", false,
         std::string("El certificado del servidor ") + kSecure + " no es de confianza"},
        // The server itself answers plain HTTP on its TLS port with its reason.
        {"http", false,
         "Este servidor sólo atiende HTTPS: use https:// en la dirección del servidor"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.protocol) + (test.withAuthority ? " con" : " sin") +
                     " autoridad");
        remote::Connection c;
        pointAt(c, kSecure, "ToveGranos");
        c.setParam("CommunicationProtocol", test.protocol);
        c.setCaFile(test.withAuthority ? pki.caFile() : "");
        if (!test.refusal.empty()) {
            try {
                c.openAndWait();
                ADD_FAILURE() << "connected";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), test.refusal);
            }
            EXPECT_FALSE(c.connected());
            continue;
        }
        c.openAndWait();
        EXPECT_EQ(c.serverProduct(), "Tovenal Granos");
        remote::ServerMethod ssm(c);
        ssm.declare(wire::getPlanMethod());
        auto& p = ssm.params();
        p.paramByName("idTipo").setAsString("{716728D9-AB8C-42F9-AA8A-6E265B74D077}");
        p.paramByName("idEstacion").setAsString("76577");
        p.paramByName("FechaSiembra").setAsDateTime(formats::encodeDate(2025, 3, 1));
        p.paramByName("ha").setAsFloat(0.14056);
        p.paramByName("humedad").setAsFloat(100);
        const values::Packet plan = ssm.executeAndWait();
        expectPlan(plan);
        ASSERT_EQ(plan.rows.size(), expected.rows.size());
        const int date = columnOf(plan, "FECHA_RIEGO");
        for (std::size_t i = 0; i < plan.rows.size(); ++i) {
            EXPECT_TRUE(plan.rows[i].values == expected.rows[i].values)
                << "riego " << i + 1 << " del "
                << wire::formatDateTime(std::get<double>(plan.rows[i].values[date]));
        }
        EXPECT_EQ(c.sessionsOpened(), 1);
    }
}
