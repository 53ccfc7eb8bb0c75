// A server that sends a 60 MB error text, or a catalogue of more rows than the client takes, costs
// the client a bounded amount of memory, and the splash window says what happened in Spanish. The
// peak resident size is the kernel's (getrusage), measured in a program of its own so that no
// other test's memory counts; the server streams its answers in small blocks and holds none.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QLabel>
#include <chrono>
#include <string>

#include "../support/loopback.h"
#include "remote/answer.h"
#include "startupfixture.h"
#include "support/servers.h"
#include "ufrmsplash.h"
#include "wire/codec.h"

using nlohmann::json;

namespace {

const char* const kHuge = testnet::loopback(63);
constexpr std::size_t kErrorBytes = 60u * 1000u * 1000u;
// As many rows as the catalogue that once held 1.16 GB of the client: 1.05 million, 58 MiB.
constexpr std::size_t kRows = 1050000;

const QString kFailure = QStringLiteral("Imposible conectar con el servidor\n");

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Writes count copies of item, separated by sep, in blocks of about 64 KiB built once: the server
// allocates nothing per row, so that its own memory stays out of the client's figure.
bool stream(testsupport::RawConnection& c, std::size_t count, const std::string& item,
            const std::string& sep) {
    const std::size_t perBlock = 64 * 1024 / (item.size() + sep.size());
    std::string block;
    for (std::size_t i = 0; i < perBlock; ++i)
        block += sep + item;
    if (count == 0)
        return true;
    if (!c.write(item))
        return false;
    std::size_t left = count - 1;
    while (left >= perBlock) {
        if (!c.write(block))
            return false;
        left -= perBlock;
    }
    return c.write(std::string_view(block).substr(0, left * (item.size() + sep.size())));
}

// A row of the soil catalogue's single text column.
const std::string kSoil = "\"Textura de suelo de prueba con un nombre largo xxxx\"";

// The connect of ToveGranos fails with a 60 MB error; ToveNogal connects, and its soil
// catalogue comes with kRows rows.
void hugeServer(testsupport::RawConnection& c) {
    std::string head, body;
    while (c.readRequest(head, body)) {
        const std::string line = head.substr(0, head.find("\r\n"));
        if (has(line, "Connect") && has(body, "ToveGranos")) {
            const std::string start = "{\"error\":\"Edici\\u00f3n rota: ";
            const std::size_t length = start.size() + kErrorBytes + 2;
            if (!c.write("HTTP/1.1 500 X\r\nContent-Length: " + std::to_string(length) +
                         "\r\n\r\n" + start) ||
                !stream(c, kErrorBytes / 100, std::string(100, 'x'), "") || !c.write("\"}"))
                return;
        } else if (has(line, "Connect")) {
            c.write(
                testsupport::httpAnswer(200, wire::resultEnvelope(json::array({1, "Raw", 2})),
                                        "Pragma: " + wire::sessionPragma("M1", 1200000) + "\r\n"));
        } else if (has(line, "dspSuelos")) {
            const std::string start =
                R"({"result":[2,{"table":[["NOMBRE",1,0,0,0,50,0,0,true,false,0,false,false]],"NOMBRE":[)";
            const std::string end = "]}]}";
            const std::size_t length = start.size() + end.size() + kRows * (kSoil.size() + 1) - 1;
            if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                         "\r\n\r\n" + start) ||
                !stream(c, kRows, kSoil, ",") || !c.write(end))
                return;
        } else {
            return;
        }
    }
}

TEST(Memory, AHugeErrorAndAHugeCatalogueCostLittleAndAreToldInSpanish) {
    testsupport::RawServer server(kHuge, hugeServer);
    // The start-up's own memory (windows, fonts, the first connection) is in the baseline.
    startupfixture::createModule({QStringLiteral("tovenal"), QStringLiteral("TovePapa")},
                                 QLatin1String(testnet::loopback(64)));
    const long baseline = peakKiB();

    auto granos = startupfixture::createModule(
        {QStringLiteral("tovenal"), QStringLiteral("ToveGranos")}, QLatin1String(kHuge));
    ASSERT_FALSE(startupfixture::trace().loads.isEmpty());
    const QString error = startupfixture::trace().loads.last();
    const long afterError = peakKiB() - baseline;
    EXPECT_TRUE(error.startsWith(kFailure + QStringLiteral("Edición rota: xxx")))
        << error.left(200).toStdString();
    // The text is cut to what a person reads, and says so.
    EXPECT_LE(error.size(), kFailure.size() + static_cast<qsizetype>(remote::kMaxMessageChars) + 2);
    EXPECT_TRUE(error.endsWith(QStringLiteral("….")) || error.endsWith(QStringLiteral("…")))
        << error.right(20).toStdString();

    auto nogal = startupfixture::createModule(
        {QStringLiteral("tovenal"), QStringLiteral("ToveNogal")}, QLatin1String(kHuge));
    EXPECT_EQ(
        startupfixture::trace().loads.last(),
        kFailure +
            QStringLiteral("el catálogo dspSuelos trae más de %1 filas").arg(remote::kMaxRows));
    EXPECT_FALSE(nogal->Catalogo("cdsSuelo").active());

    const long grown = peakKiB() - baseline;
    std::printf(
        "peak resident size: %ld KiB at the start, %ld KiB more after the error, %ld KiB "
        "more after both answers\n",
        baseline, afterError, grown);
    EXPECT_LT(grown, 100 * 1024);
}

}  // namespace
