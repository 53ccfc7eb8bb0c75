#pragma once
// A read-only data grid over a dataset: captioned columns with tooltips on their headers, and a
// footer row of summaries (sum, count, maximum...) that stays under its columns when they are
// resized or moved and when the grid scrolls sideways. snapshot() gives the view as displayed,
// for writers that reproduce it (the spreadsheet export).

#include <QHash>
#include <QTableView>

#include <string>
#include <variant>
#include <vector>

#include "data/dataset.h"
#include "widgets/datasetmodel.h"

namespace widgets {

enum class SummaryKind { None, Sum, Count, Max, Min, Average };

struct GridColumn {
    QString name;  // the column's component name
    std::string fieldName;
    QString caption;
    QString headerHint;
    int width = -1;  // pixels; -1 leaves the default width
    ColumnKind kind = ColumnKind::Auto;
    bool upperCase = false;
    SummaryKind footer = SummaryKind::None;
    bool visible = true;
};

// A cell as a writer needs it: numbers (integers too) and dates as double (dates as days since
// 1899-12-30), text as UTF-8, null as monostate.
using GridValue = std::variant<std::monostate, double, std::string>;

struct GridSnapshot {
    struct Column {
        QString caption;
        std::string fieldName;
        int width = 0;                       // pixels, as displayed
        ColumnKind kind = ColumnKind::Text;  // never Auto
        std::string displayFormat;           // the field's number format ("" for plain)
        SummaryKind footer = SummaryKind::None;
    };
    std::vector<Column> columns;               // visible columns, in display order
    std::vector<std::vector<GridValue>> rows;  // one value per column, rows in the view's order
    bool showFooter = false;
    std::vector<GridValue> footer;         // per column; monostate where there is none
    std::vector<std::string> footerTexts;  // per column, UTF-8, as displayed
};

class GridFooter;

class DBGrid : public QTableView {
    Q_OBJECT

public:
    explicit DBGrid(QWidget* parent = nullptr);
    ~DBGrid() override;

    void setDataSource(data::DataSource* source);
    data::DataSource* dataSource() const { return m_model->dataSource(); }
    void setColumns(std::vector<GridColumn> columns);
    const std::vector<GridColumn>& gridColumns() const { return m_columns; }
    int columnByName(const QString& name) const;  // logical index, -1 when unknown
    DatasetModel* datasetModel() const { return m_model; }

    void setFooterVisible(bool on);
    bool footerVisible() const { return m_footerVisible; }
    QWidget* footer() const;
    // The footer's value and text under a column (logical index); recomputed when the rows change.
    GridValue footerValue(int column) const;
    QString footerText(int column) const;
    // The footer cell's tooltip: what its summary is (logical index).
    void setFooterHint(int column, const QString& hint);
    QString footerHint(int column) const;
    // A fixed text in the footer under a column without a summary ("Totales"), shown and
    // exported like a summary's text (logical index).
    void setFooterCaption(int column, const QString& caption);
    // What the view says when its dataset is open and has no rows, where that means something
    // (a plan that needs no irrigation); a closed dataset, or no text set, shows the toolkit's
    // "<No data to display>".
    void setEmptyText(const QString& text);
    QString emptyText() const;

    GridSnapshot snapshot() const;

protected:
    void updateGeometries() override;
    void showEvent(QShowEvent* event) override;
    // An empty view says so, in the user's language, instead of showing a blank area.
    void paintEvent(QPaintEvent* event) override;

private:
    void recomputeFooter();
    void applyColumnLayout();
    GridValue summarize(int column) const;
    QString formatSummary(int column, const GridValue& value) const;
    GridValue cellValue(int row, int column) const;

    DatasetModel* m_model;
    GridFooter* m_footer;
    std::vector<GridColumn> m_columns;
    std::vector<GridValue> m_footerValues;
    std::vector<QString> m_footerTexts;
    QHash<int, QString> m_footerHints;
    QHash<int, QString> m_footerCaptions;
    QString m_emptyText;
    bool m_footerVisible = false;
    // Geometries asked for while the grid was hidden, placed when it is shown.
    bool m_geometriesPending = false;
};

}  // namespace widgets
