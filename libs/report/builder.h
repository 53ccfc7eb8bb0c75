#pragma once
// Lays a template out into pages: band order, page breaks, object placement and the values of
// every text. Used by Report::prepareReport.

#include <QString>
#include <QStringList>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/dbdataset.h"
#include "report/page.h"
#include "report/template.h"
#include "values/value.h"

namespace report {

class Builder final {
public:
    struct Inputs {
        const Template* layout = nullptr;
        std::vector<DBDataset*> datasets;
        std::vector<Variable> scriptVariables;
        formats::DateTime started = 0;  // when preparation began
        int firstPageNumber = 1;
    };

    explicit Builder(Inputs inputs);
    // The pages; errors() holds what went wrong on the way.
    std::vector<PreparedPage> build();
    const QStringList& errors() const { return m_errors; }

private:
    void walkData(const Band& band);
    void appendix(const Band& band);
    void startPage();
    // Where the page footer begins on the printable area.
    double footerTop() const;
    void finishPage();
    void placeBand(const Band& band, double top);
    // How a text object prints: made once per object, its face once per font.
    struct Look {
        const Face* face = nullptr;
        FrameSpec frame;
        DBDataset* dataSet = nullptr;  // a data field's dataset, when the report has it
    };
    const Look& look(const ReportObject& o, const Band& band);
    PageItem textItem(const ReportObject& o, const Band& band, const QRectF& box);
    QRectF placement(const ReportObject& o, const Band& band, double top) const;
    QString objectText(const ReportObject& o, const Look& look);
    QString evaluate(const QString& expression, const ReportObject& o);
    bool lookupName(const QString& name, QString& value) const;
    DBDataset* findDataset(const QString& name) const;
    DBDataset* readyDataset(const QString& name);  // found and open, or nullptr with an error
    DBDataset* ready(DBDataset* ds);               // open, or nullptr with an error
    void error(const QString& message);

    Inputs m_in;
    const Band* m_title = nullptr;
    const Band* m_header = nullptr;
    const Band* m_data = nullptr;
    const Band* m_footer = nullptr;
    const Band* m_appendix = nullptr;
    const Band* m_summary = nullptr;
    std::vector<PreparedPage> m_pages;
    PreparedPage m_page;
    double m_y = 0;
    bool m_pageHasRows = false;
    std::vector<std::pair<FontSpec, std::unique_ptr<Face>>> m_faces;
    std::unordered_map<const ReportObject*, Look> m_looks;
    std::unordered_map<const ReportObject*, data::Field*> m_fields;  // data fields, once open
    std::set<const DBDataset*> m_tried;  // datasets already opened (or failed to open) by this run
    QStringList m_errors;
};

// The time of day of a date-time in a pattern of H/HH, h/hh, m/mm, s/ss and literal text
// ('quoted' or any other character), as the "Time" value prints.
QString formatTime(formats::DateTime value, const QString& pattern);

}  // namespace report
