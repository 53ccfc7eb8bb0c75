#pragma once
// The season's daily water balance on screen, a Qt Charts chart bound to a dataset like the grid:
// it follows the dataset (filled when it opens, emptied when it closes) and reads its rows with
// report::readBalance, the reader the printed chart uses, so screen and paper show the same days.
//
// Depletion, AFA (RAW) and ADT (TAW) are lines on the left axis, which points downwards from field
// capacity (0 mm at the top); effective rain and irrigations are bars on the right axis; the
// stages are shaded bands named at their top. The x axis counts days since 1899-12-30 and writes
// them in the Spanish short form. Dragging across the chart zooms into those dates; a double click
// or resetZoom() shows the whole season again. Hovering shows the day's figures.

#include <QChartView>
#include <QString>
#include <functional>
#include <tuple>
#include <vector>

#include "report/balancechart.h"

class QAreaSeries;
class QCategoryAxis;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QToolButton;
class QVBoxLayout;
class QValueAxis;

namespace data {
class DataSource;
}

namespace charts {

class BalanceChartView final : public QChartView {
    Q_OBJECT

public:
    explicit BalanceChartView(QWidget* parent = nullptr);
    ~BalanceChartView() override;

    // The dataset to follow (GetBalance's columns); nullptr shows nothing.
    void setDataSource(data::DataSource* source);
    // Rereads the dataset (called on its events).
    void reload();

    const report::BalanceSeries& balance() const { return m_balance; }
    // The series, for those who check what is drawn: one point per day for the lines; the bars
    // are areas whose upper edge rises to the day's value over the middle 80 % of its day.
    QLineSeries* depletionSeries() const { return m_depletion; }
    QLineSeries* rawSeries() const { return m_raw; }
    QLineSeries* tawSeries() const { return m_taw; }
    QAreaSeries* rainSeries() const { return m_rain; }
    QAreaSeries* irrigationSeries() const { return m_irrigation; }
    QCategoryAxis* dateAxis() const { return m_dates; }
    QValueAxis* depthAxis() const { return m_depth; }
    QValueAxis* inputAxis() const { return m_input; }
    // The stage labels on the chart, in order; and whether each shows, and upright (a band too
    // narrow for its name across it).
    QStringList stageLabels() const;
    bool stageLabelShown(int index) const;
    bool stageLabelUpright(int index) const;

    // The tooltip of a day (index into balance().days).
    QString dayText(int index) const;
    // The day under a point of the view, or -1.
    int dayAt(const QPoint& viewPos) const;
    void resetZoom();
    // Writes the chart as PNG, or as SVG when the name ends in ".svg". Raises std::runtime_error
    // with a Spanish message naming the file when it cannot be written.
    void saveImage(const QString& fileName);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void rebuild();
    void addDataSeries();
    void updateDateLabels();
    void placeStageLabels();

    data::DataSource* m_source = nullptr;
    int m_listener = 0;
    report::BalanceSeries m_balance;
    QLineSeries* m_depletion;
    QLineSeries* m_raw;
    QLineSeries* m_taw;
    QAreaSeries* m_rain;
    QAreaSeries* m_irrigation;
    std::vector<QAreaSeries*> m_stageBands;
    std::vector<QGraphicsSimpleTextItem*> m_stageTexts;
    QCategoryAxis* m_dates;
    QValueAxis* m_depth;
    QValueAxis* m_input;
    bool m_updatingDates = false;
    // The view and steps the date labels were last made for.
    std::tuple<double, double, int, int> m_dateLabelsFor{0, 0, -1, 0};
};

// The "Balance hídrico" page: the chart under a small bar with "Restablecer zoom" and
// "Guardar imagen...". The chart is the costliest widget of the main window to build (13.9 M of
// the window's 38.8 M instructions, counted with callgrind; bench/README.md, start-up), and its tab
// is not the one open at start-up: it is built when the page is first shown or first asked for,
// and then reads the dataset as it stands.
class BalanceChartPanel final : public QWidget {
    Q_OBJECT

public:
    explicit BalanceChartPanel(QWidget* parent = nullptr);

    // The dataset for the chart to follow, kept until the chart is built.
    void setDataSource(data::DataSource* source);
    // The chart, built now if it was not yet.
    BalanceChartView* chartView();
    bool chartBuilt() const { return m_view != nullptr; }
    QToolButton* resetButton() const { return m_reset; }
    QToolButton* saveButton() const { return m_save; }

    // "Guardar imagen...": asks for a file name (PNG or SVG) and writes the chart; a failure
    // raises out of the click, for the application's handler to show.
    void guardarImagen();

    // Seam for tests: stands for the user at the save dialog; answers the chosen name or an empty
    // text for a cancelled dialog.
    static std::function<QString(QWidget* parent)> PedirArchivo;

protected:
    void showEvent(QShowEvent* event) override;

private:
    data::DataSource* m_source = nullptr;
    QVBoxLayout* m_column;
    BalanceChartView* m_view = nullptr;
    QToolButton* m_reset;
    QToolButton* m_save;
};

}  // namespace charts
