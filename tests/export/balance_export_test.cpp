// "Exportar" with a water balance: the workbook's second sheet "balance" holds the server's daily
// rows, read back by xlrd with dates as dates, figures as numbers and the stage as text.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>
#include <cmath>

#include "fixture.h"
#include "udmdataplan.h"
#include "widgets/currencyedit.h"

namespace {

constexpr int kText = 1, kNumber = 2, kDate = 3;

QJsonObject readSheet(const QString& path, int sheet) {
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(READ_XLS_SCRIPT), path, QString::number(sheet)});
    EXPECT_TRUE(reader.waitForFinished(30000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

class BalanceExport : public MainWindow {
protected:
    void TearDown() override {
        TSaveDialog::Dialogo = nullptr;
        MainWindow::TearDown();
    }
};

TEST_F(BalanceExport, SecondSheetHoldsTheDailyRowsTyped) {
    showWindow();
    txtSuperficie()->setText(QStringLiteral("12.5"));
    txtGasto()->setText(QStringLiteral("80"));
    press(btnPlanificar());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
    const data::Dataset& b = frm->BalanceDiario();
    ASSERT_GT(b.recordCount(), 30);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plan.xls"));
    TSaveDialog::Dialogo = [&](TSaveDialog& d) {
        d.FileName = file;
        return true;
    };
    press(dxBarLargeButton1());
    ASSERT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
    const QJsonObject book = readSheet(file, 1);
    EXPECT_EQ(book[QStringLiteral("sheets")].toArray(),
              QJsonArray({QStringLiteral("plan"), QStringLiteral("balance")}));
    const QJsonArray cells = book[QStringLiteral("cells")].toArray();
    ASSERT_EQ(cells.size(), b.recordCount() + 1);  // captions, then one row per day
    const QStringList captions = {QStringLiteral("Fecha"),
                                  QStringLiteral("DDS"),
                                  QStringLiteral("GD (°C)"),
                                  QStringLiteral("GDA (°C)"),
                                  QStringLiteral("ET0 (mm)"),
                                  QStringLiteral("Kc"),
                                  QStringLiteral("ETc (mm)"),
                                  QStringLiteral("Lluvia (mm)"),
                                  QStringLiteral("Lluvia efectiva (mm)"),
                                  QStringLiteral("Raíz (m)"),
                                  QStringLiteral("ADT (mm)"),
                                  QStringLiteral("AFA (mm)"),
                                  QStringLiteral("Agotamiento (mm)"),
                                  QStringLiteral("Riego neto (mm)"),
                                  QStringLiteral("Etapa fenológica")};
    const QJsonArray head = cells.at(0).toArray();
    ASSERT_EQ(head.size(), captions.size());
    for (int c = 0; c < captions.size(); ++c)
        EXPECT_EQ(head.at(c).toArray().at(1).toString(), captions[c]) << c;

    const char* const fields[] = {
        "FECHA",           "DDS",  "GD",  "DGCA", "ET0",         "KC",   "ETC", "LLUVIA",
        "LLUVIA_EFECTIVA", "RAIZ", "ADT", "AFA",  "AGOTAMIENTO", "RIEGO"};
    // 1900 date system: serials from 1 March 1900 on are the days since 1899-12-30.
    for (int r = 0; r < b.recordCount(); ++r) {
        const QJsonArray row = cells.at(r + 1).toArray();
        for (int c = 0; c < 14; ++c) {
            const QJsonArray cell = row.at(c).toArray();
            EXPECT_EQ(cell.at(0).toInt(), c == 0 ? kDate : kNumber) << r << "," << c;
            const values::Value& v = b.valueAt(r, b.fieldByName(fields[c]).index());
            const double want = c == 1 ? std::get<std::int32_t>(v) : std::get<double>(v);
            EXPECT_EQ(cell.at(1).toDouble(), want) << r << "," << fields[c];
        }
        const QJsonArray stage = row.at(14).toArray();
        EXPECT_EQ(stage.at(0).toInt(), kText);
        EXPECT_EQ(stage.at(1).toString(),
                  QString::fromStdString(
                      std::get<std::string>(b.valueAt(r, b.fieldByName("ETAPA").index())))
                      .toUpper());
    }
}

}  // namespace
