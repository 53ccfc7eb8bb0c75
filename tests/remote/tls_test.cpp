// The connection over TLS, against HTTPS servers whose certificates the test makes with the
// openssl command: one the client trusts through its certificate-authority file, and each kind
// it must refuse, with the message the user reads.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "../support/loopback.h"
#include "remote/connection.h"
#include "support/pki.h"
#include "support/servers.h"
#include "wire/codec.h"

using nlohmann::json;

namespace {

const char* const kGood = testnet::loopback(35);
const char* const kOtherName = testnet::loopback(36);
const char* const kExpired = testnet::loopback(37);
const char* const kSelfSigned = testnet::loopback(42);
const char* const kPlain = testnet::loopback(44);

// Connect and one method, as the planning server answers them.
void serve(httplib::Server& http) {
    http.Post("/datasnap/rest/DSAdmin/\"Connect\"/", [](const httplib::Request&,
                                                        httplib::Response& res) {
        res.set_header("Pragma", wire::sessionPragma("T1", 1200000));
        res.set_content(wire::resultEnvelope(json::array({7, "Seguro", 2})), "application/json");
    });
    http.Get("/datasnap/rest/TsmModulo/Eco/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(wire::resultEnvelope(json::array({"cifrado"})), "application/json");
    });
}

void pointAt(remote::Connection& c, const std::string& host, const char* protocol,
             const std::string& caFile) {
    c.setParam("HostName", host);
    c.setParam("CommunicationProtocol", protocol);
    c.setParam("ServerConnection", "TsmModulo.GetConnectionTovePapa");
    c.setCaFile(caFile);
}

std::string openFails(remote::Connection& c) {
    try {
        c.openAndWait();
    } catch (const remote::ConnectionError& e) {
        return e.what();
    }
    return "<nothing raised>";
}

class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (testsupport::TestPki::available()) {
            s_pki = std::make_unique<testsupport::TestPki>();
        }
    }
    static void TearDownTestSuite() { s_pki.reset(); }

    void SetUp() override {
        if (!s_pki) {
            GTEST_SKIP() << "the openssl command is not installed";
        }
    }

    static std::unique_ptr<testsupport::TestPki> s_pki;
};

std::unique_ptr<testsupport::TestPki> Tls::s_pki;

TEST_F(Tls, AServerWhoseCertificateChainsToTheAuthorityFileIsServed) {
    const auto files = s_pki->issue("bueno", std::string("IP:") + kGood);
    testsupport::HttpServer server(kGood, files.cert, files.key);
    serve(server.http());
    server.start();
    remote::Connection c;
    pointAt(c, kGood, "https", s_pki->caFile());
    c.openAndWait();
    EXPECT_EQ(c.serverProduct(), "Seguro");
    EXPECT_EQ(c.callAndWait("TsmModulo", "Eco", {}), json::array({"cifrado"}));
    // The authority file is the client's own: it does not travel with the settings.
    for (const auto& p : c.params()) {
        EXPECT_EQ(p.value.find("ca.pem"), std::string::npos) << p.name;
    }
}

TEST_F(Tls, BadCertificatesAreRefusedWithTheirReason) {
    struct Case {
        const char* address;
        std::function<testsupport::TestPki::Files()> make;
        bool withAuthority;
        std::string message;
    };
    const std::vector<Case> cases = {
        {kOtherName, [] { return s_pki->issue("otro", "DNS:otro.example"); }, true,
         std::string("El certificado del servidor no es válido para ") + kOtherName},
        {kExpired,
         [] {
             return s_pki->issue("caducado", std::string("IP:") + kExpired, "20200101000000Z",
                                 "20200102000000Z");
         },
         true, std::string("El certificado del servidor ") + kExpired + " ha caducado"},
        {kSelfSigned, [] { return s_pki->selfSigned("propio", std::string("IP:") + kSelfSigned); },
         false, std::string("El certificado del servidor ") + kSelfSigned + " no es de confianza"},
        // Signed by an authority that only the file names: the system's store does not know it.
        {kGood, [] { return s_pki->issue("bueno2", std::string("IP:") + kGood); }, false,
         std::string("El certificado del servidor ") + kGood + " no es de confianza"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.message);
        const auto files = test.make();
        testsupport::HttpServer server(test.address, files.cert, files.key);
        serve(server.http());
        server.start();
        remote::Connection c;
        pointAt(c, test.address, "https", test.withAuthority ? s_pki->caFile() : "");
        EXPECT_EQ(openFails(c), test.message);
        EXPECT_FALSE(c.connected());
    }
    remote::Connection c;
    pointAt(c, kGood, "https", "/no/existe/ca.pem");
    EXPECT_EQ(openFails(c),
              "No se pudo leer el archivo de autoridades de certificación /no/existe/ca.pem");
}

// The protocol setting wrong either way is said so, at once, with the default timeouts.
TEST_F(Tls, TheWrongProtocolIsAClearErrorNotAHang) {
    const auto files = s_pki->issue("bueno3", std::string("IP:") + kGood);
    testsupport::HttpServer secure(kGood, files.cert, files.key);
    serve(secure.http());
    secure.start();
    testsupport::HttpServer plain(kPlain);
    serve(plain.http());
    plain.start();
    const auto started = std::chrono::steady_clock::now();
    {
        remote::Connection c;
        pointAt(c, kGood, "http", "");
        EXPECT_EQ(openFails(c), std::string("El servidor ") + kGood +
                                    ":8080 cerró la conexión sin responder (si usa conexión "
                                    "segura, indique https como protocolo)");
    }
    {
        remote::Connection c;
        pointAt(c, kPlain, "https", s_pki->caFile());
        EXPECT_EQ(openFails(c), std::string("El servidor ") + kPlain +
                                    ":8080 no respondió con una conexión segura (TLS): compruebe "
                                    "si usa http o https");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
