// "Planificar" against a planning server that takes its time or sends interim answers first: the
// real window and data module, connected through a proxy of raw sockets (an HTTP library would
// neither send a 103 nor hold an answer for us) in front of the real server. While the server
// works the window keeps painting and "Cancelar" ends the request; every answer after interim
// ones still belongs to its own request, at the connect as at GetPlan and GetBalance.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPaintEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <string>

#include <httplib.h>

#include "../support/loopback.h"
#include "dmsession.h"
#include "fixture.h"
#include "remote/connection.h"
#include "support/servers.h"
#include "udmdataplan.h"
#include "widgets/combobox.h"
#include "widgets/dbgrid.h"

namespace {

const char* const kProxy = testnet::loopback(61);
const char* const kUpstream = testnet::loopback(62);

// What the proxy does to the answers it passes on.
std::atomic<int> g_interims{0};     // interim answers before every answer
std::atomic<int> g_planDelayMs{0};  // how long GetPlan's answer is held
std::atomic<int> g_connects{0};     // connect requests passed on

std::string interims(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += i % 2 == 0 ? "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"
                          : "HTTP/1.1 100 Continue\r\n\r\n";
    return out;
}

std::string headerOf(const std::string& head, const char* name) {
    const std::string key = std::string("\r\n") + name + ": ";
    const auto at = head.find(key);
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
}

// Passes each request of a connection on to the real server, and its answer back.
void proxy(testsupport::RawConnection& c) {
    httplib::Client upstream(kUpstream, testsupport::kPort);
    upstream.set_keep_alive(true);
    std::string head, body;
    while (c.readRequest(head, body)) {
        const std::string line = head.substr(0, head.find("\r\n"));
        const auto space = line.find(' ');
        const std::string method = line.substr(0, space);
        const std::string target = line.substr(space + 1, line.rfind(' ') - space - 1);
        httplib::Headers headers{{"Accept", "application/json"}};
        if (const std::string pragma = headerOf(head, "Pragma"); !pragma.empty())
            headers.emplace("Pragma", pragma);
        if (target.find("Connect") != std::string::npos)
            ++g_connects;
        const httplib::Result res = method == "POST"
                                        ? upstream.Post(target.c_str(), headers, body, "text/plain")
                                        : upstream.Get(target.c_str(), headers);
        if (!res)
            return;
        const int hold = target.find("/GetPlan/") != std::string::npos ? g_planDelayMs.load() : 0;
        std::string answer = interims(g_interims);
        if (hold > 0) {
            // The interim answers come at once, the final one after the server "worked".
            if (!c.write(answer) || !c.pause(std::chrono::milliseconds(hold)))
                return;
            answer.clear();
        }
        answer += "HTTP/1.1 " + std::to_string(res->status) +
                  " X\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(res->body.size()) + "\r\n";
        if (res->has_header("Pragma"))
            answer += "Pragma: " + res->get_header_value("Pragma") + "\r\n";
        if (!c.write(answer + "\r\n" + res->body))
            return;
    }
}

// Counts the paints a widget gets.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class Waiting : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        g_interims = 0;
        g_planDelayMs = 0;
        showWindow();
        setBoxes("12.5", "80");
    }
    void TearDown() override {
        g_interims = 0;
        g_planDelayMs = 0;
        MainWindow::TearDown();
    }

    // The calendar shown, as the grid's date and depth texts.
    QStringList calendar() const {
        QStringList out;
        for (int r = 0; r < rows(); ++r)
            out << cell(r, "FECHA_RIEGO") + QLatin1Char(' ') + cell(r, "LAMINA");
        return out;
    }
    QPushButton* btnCancelar() const {
        return frm->findChild<QPushButton*>(QStringLiteral("btnCancelar"));
    }
};

TEST_F(Waiting, TheWindowPaintsWhileTheServerWorksAndCancelarEndsTheRequest) {
    g_planDelayMs = 3000;
    PaintCounter counter;
    cxGrid1()->viewport()->installEventFilter(&counter);
    QTest::mouseClick(btnPlanificar(), Qt::LeftButton);
    ASSERT_TRUE(frm->Planificando());
    EXPECT_FALSE(btnPlanificar()->isEnabled());
    ASSERT_NE(btnCancelar(), nullptr);
    // Half a second into the wait the window still takes and paints what it is asked to.
    QDeadlineTimer halfSecond(500);
    int repaints = 0;
    while (!halfSecond.hasExpired()) {
        cxGrid1()->viewport()->update();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ++repaints;
    }
    EXPECT_GT(counter.paints, 5) << "asked " << repaints << " times";
    EXPECT_TRUE(frm->Planificando());
    EXPECT_TRUE(btnCancelar()->isVisible());
    QTest::mouseClick(btnCancelar(), Qt::LeftButton);
    EXPECT_FALSE(frm->Planificando());
    EXPECT_TRUE(btnPlanificar()->isEnabled());
    EXPECT_FALSE(btnCancelar()->isVisible());
    EXPECT_FALSE(frm->Calendario().active());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Past the time the cancelled answer would have come, nothing came of it.
    QTest::qWait(3000);
    EXPECT_FALSE(frm->Calendario().active());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    // A later plan succeeds, with its own answer.
    g_planDelayMs = 0;
    press(btnPlanificar());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_GT(rows(), 0);
    EXPECT_GT(frm->BalanceDiario().recordCount(), 0);
}

// Interim answers before every answer, the connect's included: each request gets its own answer,
// so after changing the sowing month the calendar and its balance are that month's.
TEST_F(Waiting, InterimAnswersLeaveEveryAnswerWithItsOwnRequest) {
    // The calendars without interim answers, for each month.
    std::vector<QStringList> expected;
    for (int month : {0, 4, 8}) {
        cmbMes()->setCurrentIndex(month);
        openAndCloseMonths();
        press(btnPlanificar());
        ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
        expected.push_back(calendar());
    }
    EXPECT_NE(expected[0], expected[1]);
    g_interims = 3;
    // A new session, so that the connect is answered after interim answers too.
    const int connects = g_connects;
    dmData->Conexion().closeAndWait();
    for (int round = 0; round < 2; ++round) {
        int i = 0;
        for (int month : {0, 4, 8}) {
            SCOPED_TRACE(month);
            cmbMes()->setCurrentIndex(month);
            openAndCloseMonths();
            press(btnPlanificar());
            ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
            EXPECT_EQ(calendar(), expected[static_cast<std::size_t>(i++)]);
            // The balance is this calendar's: its days run from the sowing date.
            const data::Dataset& balance = frm->BalanceDiario();
            ASSERT_GT(balance.recordCount(), 0);
            const double first =
                std::get<double>(balance.valueAt(0, balance.fieldByName("FECHA").index()));
            EXPECT_EQ(first, frm->Calendario().params().paramByName("fechaSiembra").asFloat());
        }
    }
    EXPECT_EQ(g_connects, connects + 1);
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::RawServer server(kProxy, proxy);
    return runWithDataModule(argc, argv, QString::fromLatin1(kUpstream), "ToveGranos",
                             QString::fromLatin1(kProxy));
}
