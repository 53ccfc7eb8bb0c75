#pragma once
// The season's daily water balance as the program draws it: the rows of the planning server's
// GetBalance table read out of a dataset, and a chart of them painted with QPainter alone, so that
// on a PDF or a printer it stays lines and text rather than a picture.
//
// The chart: the root-zone depletion below field capacity as a line on a downward axis (0, field
// capacity, at the top), the readily (AFA, RAW) and totally (ADT, TAW) available water as lines on
// the same axis, the effective rain and the irrigations as bars on an axis of their own on the
// right, the phenological stages as labelled bands, dates along the bottom in the Spanish short
// form ("15 mar"), and a legend.

#include <QColor>
#include <QDate>
#include <QRectF>
#include <QString>
#include <vector>

class QPainter;

namespace data {
class Dataset;
}

namespace report {

struct BalanceDay {
    double fecha = 0;  // days since 1899-12-30, midnight
    int dds = 0;       // days after sowing
    double gd = 0, dgca = 0;
    double et0 = 0, kc = 0, etc = 0;
    double lluvia = 0, lluviaEfectiva = 0;
    double raiz = 0;                                      // m
    double adt = 0, afa = 0, agotamiento = 0, riego = 0;  // mm
    QString etapa;
};

struct StageSpan {
    QString name;
    int first = 0;  // index of its first and last day
    int last = 0;
};

struct BalanceSeries {
    std::vector<BalanceDay> days;

    bool empty() const { return days.empty(); }
    // Consecutive days of the same stage, in order.
    std::vector<StageSpan> stages() const;
    // The deepest of ADT and the depletion, and the largest bar, mm.
    double deepest() const;
    double largestInput() const;
};

// The columns a balance dataset holds, in the server's order.
extern const char* const kBalanceFields[15];

// The rows of a dataset with the balance columns, read without moving its cursor; empty when the
// dataset is closed. Raises values::DatabaseError when a column is missing.
BalanceSeries readBalance(const data::Dataset& dataset);

// A day as the chart's axis and tooltip write it: "15 mar" (Spanish, no full stop).
QString spanishShortDate(const QDate& date);
QDate dateOfSerial(double daysSince18991230);

// Texts of the chart, shared by the window's chart and the printed one.
namespace balancetext {
inline const QString kTitle = QStringLiteral("Balance hídrico diario");
inline const QString kDepthAxis = QStringLiteral("Agotamiento, AFA y ADT (mm)");
inline const QString kInputAxis = QStringLiteral("Lluvia efectiva y riego (mm)");
inline const QString kDateAxis = QStringLiteral("Fecha");
inline const QString kDepletion = QStringLiteral("Agotamiento");
inline const QString kRaw = QStringLiteral("AFA (umbral de riego)");
inline const QString kTaw = QStringLiteral("ADT");
inline const QString kRain = QStringLiteral("Lluvia efectiva");
inline const QString kIrrigation = QStringLiteral("Riego neto");
inline const QString kFieldCapacity = QStringLiteral("capacidad de campo");
}  // namespace balancetext

// Colours of the series, the same in the window's chart and the printed one, so that a printout
// reads like the screen.
namespace balancecolors {
inline const QColor kDepletion(0xB0, 0x30, 0x20);
inline const QColor kRaw(0xE0, 0x8A, 0x00);
inline const QColor kTaw(0x6B, 0x4A, 0x2B);
inline const QColor kRain(0x3A, 0x7D, 0xC8);
inline const QColor kIrrigation(0x2E, 0x9E, 0x4F);
}  // namespace balancecolors

// Paints the chart inside box (painter units; the report paints in 1/96 inch). Fonts are sized in
// pixels of those units, so the painter's scale alone maps the chart to any device. An empty
// series paints only its frame and the words "Sin balance".
void paintBalanceChart(QPainter& painter, const QRectF& box, const BalanceSeries& balance);

}  // namespace report
