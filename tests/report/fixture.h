#pragma once
// What the report tests share: the plan and catalogue datasets as the program holds them, a
// report wired the way the main window wires its calendar, and a reader of the PDFs it writes.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "formats/formats.h"
#include "report/dbdataset.h"
#include "report/report.h"

namespace fixture {

// Report units to PDF points.
inline double pt(double units) {
    return units * 0.75;
}
// Left and top of the printable area, report units.
inline constexpr double kMargin = 37.7953;

struct PlanRow {
    int numero = 0;
    formats::DateTime fecha = 0;
    std::optional<double> lamina;
    double dgca = 0;
    std::string etapa;  // UTF-8
};

// A provider that answers a fixed packet, or throws.
class FixedProvider final : public values::Provider {
public:
    values::Packet packet;
    std::string failure;  // thrown as DatabaseError when not empty
    int calls = 0;
    values::Packet getRecords(const values::Params& params) override;
    values::ApplyResult applyUpdates(const values::Packet& delta, int maxErrors) override;
};

// The calendar dataset and the five catalogues the title block reads, with their data sources.
class PlanData {
public:
    PlanData();

    data::Dataset plan{"cdsPredicciones"};
    data::Dataset cultivo{"cdsCultivo"};
    data::Dataset tipo{"cdsTipo"};
    data::Dataset suelo{"cdsSuelo"};
    data::Dataset estacion{"cdsEstacion"};
    data::Dataset subsistema{"cdsSubsistema"};
    data::DataSource dsPredicciones{&plan};
    data::DataSource dsCultivo{&cultivo};
    data::DataSource dsTipo{&tipo};
    data::DataSource dsSuelo{&suelo};
    data::DataSource dsEstacion{&estacion};
    data::DataSource dsSubsistema{&subsistema};

    // Inputs of the gross depth and time, as the main window's calc-fields handler reads them.
    std::optional<double> maximo = 65;
    double area = 12.5;
    double flow = 80;

    void openPlan(const std::vector<PlanRow>& rows);
    static values::Packet planPacket(const std::vector<PlanRow>& rows);
    // n rows, weekly from 15 March 2024, at midnight.
    static std::vector<PlanRow> rows(int n);
    // n rows as a season gives them: irregular intervals, depths and degree-days that differ from
    // row to row, the crop's stages in turn, now and then a row without a depth.
    static std::vector<PlanRow> variedRows(int n);
};

// frxReport1 with frxDBDataset1..6, as the print command sets it up.
class Printout {
public:
    explicit Printout(PlanData& data);

    report::Report report;
    report::DBDataset ds1{QStringLiteral("frxDBDataset1")};
    report::DBDataset ds2{QStringLiteral("frxDBDataset2")};
    report::DBDataset ds3{QStringLiteral("frxDBDataset3")};
    report::DBDataset ds4{QStringLiteral("frxDBDataset4")};
    report::DBDataset ds5{QStringLiteral("frxDBDataset5")};
    report::DBDataset ds6{QStringLiteral("frxDBDataset6")};
    QStringList errors;  // every message the error box would have shown
    QDateTime now{QDate(2025, 3, 7), QTime(14, 5, 9)};

    // The print command's first four steps.
    // clima: the climate scenario line the window sets, empty for a plan of a year.
    bool print(const QString& lote, const QString& superficie, const QString& gasto,
               const QString& clima = {});
    // Writes the prepared report into dir and returns the file.
    QString pdf(const QTemporaryDir& dir,
                const QString& name = QStringLiteral("calendario.pdf")) const;
};

// The template as committed.
QString templatePath();
QString resourceDir();
void useTestFormats();

struct Word {
    int page = 0;  // 0-based
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    QString text;
};
struct PdfText {
    std::vector<Word> words;
    int pages = 0;
    double pageWidth = 0;
    double pageHeight = 0;

    // The words of one page whose top is near y (points), left to right, joined by blanks.
    QString lineAt(int page, double y, double tolerance = 1.0) const;
    // Every line of a page, top to bottom.
    QStringList lines(int page) const;
    const Word* find(int page, const QString& text) const;
    int count(int page, const QString& text) const;
};
PdfText readPdf(const QString& path);

// The columns of a daily water balance as the server sends them: the date, the day after
// sowing, the figures and the stage.
std::vector<values::FieldDef> balanceFields();

}  // namespace fixture
