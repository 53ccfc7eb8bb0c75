// "Planificar" when the planning server's answer to the plan goes wrong in every way we could
// think of: the real window and data module, connected through a proxy that spoils only the
// GetPlan answer. Each bad answer gives one clear message, the hourglass goes away, the calendar
// stays closed, and the next request with honest answers shows a calendar again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QToolButton>
#include <functional>
#include <string>

#include "../support/loopback.h"
#include "charts/balancechart.h"
#include "dmsession.h"
#include "fixture.h"
#include "misbehavingserver.h"
#include "remote/connection.h"
#include "udmdataplan.h"
#include "widgets/currencyedit.h"
#include "widgets/dbgrid.h"

using nlohmann::json;
using startupfixture::MisbehavingServer;
using startupfixture::Spoil;

namespace {

const char* const kProxy = testnet::loopback(95);
const char* const kUpstream = testnet::loopback(96);

MisbehavingServer* spoiler = nullptr;

class PlanFaults : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        spoiler->spoilMethod("GetPlan", Spoil::None);
        showWindow();
        txtSuperficie()->setText(QStringLiteral("12.5"));
        emit txtSuperficie()->editingFinished();
        txtGasto()->setText(QStringLiteral("80"));
        emit txtGasto()->editingFinished();
    }
    void TearDown() override {
        spoiler->spoilMethod("GetPlan", Spoil::None);
        spoiler->spoilMethod("GetBalance", Spoil::None);
        useTimeouts(remote::Timeouts{});
        MainWindow::TearDown();
    }

    // The connection takes its timeouts when it opens a session: it is closed so that the next
    // call opens one with these.
    void useTimeouts(const remote::Timeouts& t) {
        const remote::Timeouts now = dmData->Conexion().timeouts();
        if (now.read == t.read && now.connect == t.connect && now.total == t.total)
            return;
        dmData->Conexion().setTimeouts(t);
        dmData->Conexion().close();
    }

    // An honest answer gives a calendar with no message.
    void expectCalendar() {
        shown.clear();
        press(btnPlanificar());
        EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
        EXPECT_TRUE(frm->Calendario().active());
        EXPECT_GT(rows(), 0);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    // A spoiled answer gives exactly one message, this one, and takes the hourglass away.
    void expectOneMessage(const std::string& message) {
        shown.clear();
        press(btnPlanificar());
        ASSERT_EQ(shown.size(), 1) << shown.join(u'\n').toStdString();
        EXPECT_EQ(shown[0].toStdString(), message);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
};

TEST_F(PlanFaults, EveryBadAnswerGivesOneClearMessageAndTheWindowGoesOn) {
    const std::string where = std::string(kProxy) + ":8080";
    const auto textForNumber = [](json& table) {
        for (json& v : table["LAMINA"])
            v = "mucha";
    };
    const auto declaredAsText = [](json& table) {
        json& m = startupfixture::columnMeta(table, "LAMINA");
        m[1] = 1;   // an 8-bit string
        m[5] = 10;  // of 10 characters
        for (json& v : table["LAMINA"])
            v = "mucha";
    };
    const auto numberForText = [](json& table) {
        for (json& v : table["ETAPA"])
            v = 3.5;
    };
    const auto hugeNumber = [](json& table) {
        for (json& v : table["NUMERO_RIEGO"])
            v = 1e300;
    };
    const auto fraction = [](json& table) {
        for (json& v : table["NUMERO_RIEGO"])
            v = 1.5;
    };
    const auto noSuchDate = [](json& table) {
        for (json& v : table["FECHA_RIEGO"])
            v = "2024-02-30 00:00:00.000";
    };
    const auto dropLamina = [](json& table) { startupfixture::dropColumn(table, "LAMINA"); };
    const auto unevenColumns = [](json& table) { table["DGCA"].push_back(1.0); };
    const auto notATable = [](json& table) { table = json::array({1, 2}); };
    const std::string protocol = "Respuesta no válida del protocolo: ";
    // No full stop is added after a closing bracket.
    const std::string notJson = "el servidor no respondió con JSON (estado HTTP 200)";
    const char* const noWeather = "No hay datos de clima de la estación para toda la temporada";

    using Case = startupfixture::SpoilCase;
    const Case cases[] = {
        {"malformed JSON", Spoil::NotJson, nullptr, notJson},
        {"truncated JSON", Spoil::CutJson, nullptr, notJson},
        {"oversized", Spoil::Oversized, nullptr,
         "La respuesta del servidor " + where + " supera el límite de 64 MiB."},
        {"text where a number belongs", Spoil::Rewrite, textForNumber,
         protocol + "el campo LAMINA debe ser un número."},
        {"a number column declared as text", Spoil::Rewrite, declaredAsText,
         "'mucha' no es un valor numérico válido para el campo 'LAMINA'"},
        {"a number where text belongs", Spoil::Rewrite, numberForText,
         protocol + "el campo ETAPA debe ser texto."},
        {"an irrigation number out of range", Spoil::Rewrite, hugeNumber,
         protocol + "el campo NUMERO_RIEGO debe ser un número entero."},
        {"a fraction for the irrigation number", Spoil::Rewrite, fraction,
         protocol + "el campo NUMERO_RIEGO debe ser un número entero."},
        {"a date that does not exist", Spoil::Rewrite, noSuchDate,
         "Fecha no válida: 2024-02-30 00:00:00.000."},
        {"no LAMINA column", Spoil::Rewrite, dropLamina, "No se encontró el campo 'LAMINA'"},
        {"columns of different lengths", Spoil::Rewrite, unevenColumns,
         protocol + "las columnas no tienen el mismo número de filas."},
        {"no table at all", Spoil::Rewrite, notATable,
         protocol + "TsmModulo.GetPlan no devolvió una tabla."},
        {"connection dropped mid-answer", Spoil::ShortBody, nullptr,
         "Se perdió la conexión con el servidor " + where + "."},
        {"error envelope", Spoil::ErrorAnswer, nullptr, std::string(noWeather) + "."},
        {"never answers", Spoil::NeverAnswers, nullptr,
         "El servidor " + where + " no respondió en 0.5 s."},
    };
    spoiler->setErrorText(noWeather);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.how == Spoil::NeverAnswers) {
            remote::Timeouts t;
            t.read = std::chrono::milliseconds(500);
            useTimeouts(t);
        }
        // A calendar on screen first: the failed request must not leave it half there.
        expectCalendar();
        spoiler->spoilMethod("GetPlan", c.how, c.rewrite);
        ASSERT_NO_FATAL_FAILURE(expectOneMessage(c.message));
        EXPECT_FALSE(frm->Calendario().active());
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(footer("NUMERO_RIEGO"), QStringLiteral(""));
        EXPECT_TRUE(frm->isEnabled());
        EXPECT_TRUE(btnPlanificar()->isEnabled());

        spoiler->spoilMethod("GetPlan", Spoil::None);
        expectCalendar();
    }
}

TEST_F(PlanFaults, StagesLongerThanTheirFieldAreCutAndTheCalendarShows) {
    // 80 characters, 40 of them three bytes each: the field keeps 51 characters.
    std::string stage;
    for (int i = 0; i < 40; ++i)
        stage += "日";
    stage += std::string(40, 'f');
    const std::string kept = stage.substr(0, 40 * 3 + 11);
    spoiler->spoilMethod("GetPlan", Spoil::Rewrite, [stage](json& table) {
        for (json& v : table["ETAPA"])
            v = stage;
    });
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_GT(rows(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    const QString cut = QString::fromStdString(kept).toUpper();
    for (int r = 0; r < rows(); ++r)
        EXPECT_EQ(cell(r, "ETAPA"), cut) << r;
    EXPECT_EQ(frm->Calendario().fieldByName("ETAPA").asString(), kept);
    // The rest of the row is the server's.
    EXPECT_NE(cell(0, "LAMINA"), QStringLiteral(""));
    EXPECT_NE(cell(0, "TIEMPO"), QStringLiteral(""));
}

// The balance comes with the calendar in a second request; when only its answer is bad, the
// calendar (a good answer) stays, the chart is empty and the user is told once.
TEST_F(PlanFaults, BadBalanceAnswersGiveOneMessageAndKeepTheCalendar) {
    const std::string protocol = "Respuesta no válida del protocolo: ";
    using Case = startupfixture::SpoilCase;
    const Case cases[] = {
        {"malformed JSON", Spoil::NotJson, nullptr,
         "el servidor no respondió con JSON (estado HTTP 200)"},
        {"text where a number belongs", Spoil::Rewrite,
         [](json& t) {
             for (json& v : t["AGOTAMIENTO"])
                 v = "seco";
         },
         protocol + "el campo AGOTAMIENTO debe ser un número."},
        {"no depletion column", Spoil::Rewrite,
         [](json& t) { startupfixture::dropColumn(t, "AGOTAMIENTO"); },
         "No se encontró el campo 'AGOTAMIENTO'"},
        {"no table at all", Spoil::Rewrite, [](json& t) { t = json::array({1}); },
         protocol + "TsmModulo.GetBalance no devolvió una tabla."},
        {"error envelope", Spoil::ErrorAnswer, nullptr, "Sin balance por hoy."},
    };
    spoiler->setErrorText("Sin balance por hoy");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spoiler->spoilMethod("GetBalance", c.how, c.rewrite);
        ASSERT_NO_FATAL_FAILURE(expectOneMessage(c.message));
        EXPECT_TRUE(frm->Calendario().active());
        EXPECT_GT(rows(), 0);
        EXPECT_FALSE(frm->BalanceDiario().active());
        EXPECT_TRUE(pnlBalance()->chartView()->balance().empty());
        EXPECT_TRUE(frm->isEnabled());

        spoiler->spoilMethod("GetBalance", Spoil::None);
        expectCalendar();
        EXPECT_FALSE(pnlBalance()->chartView()->balance().empty());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The proxy only reaches the server when the first request comes, so it can start first.
    MisbehavingServer proxy(kProxy, kUpstream);
    spoiler = &proxy;
    return runWithDataModule(argc, argv, QString::fromLatin1(kUpstream), "ToveGranos",
                             QString::fromLatin1(kProxy));
}
