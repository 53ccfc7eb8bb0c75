#pragma once
// A band report: a template laid out against the program's datasets into pages that paint on
// any QPaintDevice (PDF, printer, the preview, an image).
//
// Preparation walks the data band's dataset from its first row to its last, one band per row,
// starting a new page when a row does not fit above the page footer. The first page begins with
// the report title, then the page header; every later page begins with the page header; the
// page footer sits at the bottom of the printable area of every page.
//
// Text objects with a dataset and a field print the field's display text for the current
// record. All other text objects print their text with every "[...]" part replaced by its
// value, looked up in this order: a dataset field (frxDBDataset5."NOMBRE"); the system values
// Date, Time (when preparation began) and Page# (counting from 1); the template's variables;
// the script variables. Values are inserted as they are, never evaluated again. Datasets that
// no band walks are read at their current record and never moved.
//
// Errors met while preparing (a dataset without a source, an unknown name, a field the dataset
// does not expose, an exception while a dataset opens or moves) are collected; at the end they
// go in one message to the error sink and prepareReport() returns false with no pages.
//
// A window that prints:
//   report.loadFromFile(QStringLiteral(":/report/calendario.json"));  // once
//   report.addDataset(&frxDBDataset1);  // ... in the template's order
//   report.setScriptVariable(QStringLiteral("Lote"), txtLote->text());
//   if (report.prepareReport(true))
//       report::showPreview(report, this);  // preview.h

#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <vector>

#include "report/dbdataset.h"
#include "report/page.h"
#include "report/template.h"

class QPainter;
class QPagedPaintDevice;
class QIODevice;
class QWidget;

namespace report {

// How an error raised while a report is prepared or printed reads in its messages: its what()
// unless the program gives its errors words of its own (the program's application does, by their
// codes). One for the process, set before any report runs.
using ExceptionText = std::function<QString(const std::exception& error)>;
void setExceptionText(ExceptionText text);
QString exceptionText(const std::exception& error);

class Report final {
public:
    using ErrorSink = std::function<void(const QString& message)>;
    using Clock = std::function<QDateTime()>;
    using PreviewHandler = std::function<void(Report& report, QWidget* parent)>;

    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Replaces the template; raises TemplateError and keeps the old one on a bad template.
    void loadFromFile(const QString& path);
    void loadFromData(const QByteArray& json, const QString& baseDir);
    const Template& reportTemplate() const { return m_template; }
    // The page setup of the preview changes the paper and margins of the next preparation.
    void setPageSettings(const PageSettings& page) { m_template.page = page; }

    // Report datasets, in order; the report does not own them.
    void addDataset(DBDataset* dataset);
    const std::vector<DBDataset*>& datasets() const { return m_datasets; }
    DBDataset* findDataset(const QString& userName) const;

    // The script's named values: created on first use, overwritten afterwards. They print
    // exactly as stored.
    void setScriptVariable(const QString& name, const QString& value);
    bool hasScriptVariable(const QString& name) const;
    QString scriptVariable(const QString& name) const;

    // Lays the template out against the datasets as they stand. clearLastReport discards the
    // pages of an earlier preparation (otherwise the new pages are added after them). Returns
    // false, with the errors reported and no pages, when anything went wrong.
    bool prepareReport(bool clearLastReport = true);
    // The errors of the last preparation, one per line of the message.
    const QStringList& lastErrors() const { return m_errors; }

    int pageCount() const { return static_cast<int>(m_pages.size()); }
    const PreparedPage& page(int index) const {
        return m_pages.at(static_cast<std::size_t>(index));
    }
    // The paper of the prepared pages (or of the template), report units.
    QSizeF pageSize() const;
    // Paints a prepared page in report units at the painter's current transform.
    void renderPage(int index, QPainter& painter) const;
    // Prints pages first..last (1-based, inclusive; last 0 means the end) on a paged device set to
    // the report's paper in full-page mode. Raises ReportError when the device cannot be painted.
    void print(QPagedPaintDevice& device, int first = 1, int last = 0) const;
    // Writes the prepared pages as a PDF file; raises ReportError when it cannot be written.
    void exportToPdf(const QString& path) const;
    void exportToPdf(QIODevice& device) const;

    // Where the collected errors go; a report without one writes them to the log. The preview
    // library offers a message box (report::messageBoxSink()).
    void setErrorSink(ErrorSink sink) { m_errorSink = std::move(sink); }
    // What "Date" and "Time" read; by default the local clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Replaces the preview window, e.g. in tests of the windows that print.
    void setPreviewHandler(PreviewHandler handler) { m_previewHandler = std::move(handler); }
    const PreviewHandler& previewHandler() const { return m_previewHandler; }

private:
    void reportErrors();
    int variableIndex(const QString& name) const;  // -1 when there is none

    Template m_template;
    std::vector<DBDataset*> m_datasets;
    std::vector<Variable> m_scriptVariables;
    std::vector<PreparedPage> m_pages;
    QStringList m_errors;
    ErrorSink m_errorSink;
    Clock m_clock;
    PreviewHandler m_previewHandler;
};

}  // namespace report
