#include "report/report.h"

#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QtDebug>
#include <cmath>

#include "formats/formats.h"
#include "report/builder.h"

namespace report {

namespace {
ExceptionText& exceptionTextHook() {
    static ExceptionText hook;
    return hook;
}
}  // namespace

void setExceptionText(ExceptionText text) {
    exceptionTextHook() = std::move(text);
}

QString exceptionText(const std::exception& error) {
    if (const ExceptionText& hook = exceptionTextHook())
        return hook(error);
    return QString::fromStdString(error.what());
}

namespace {

formats::DateTime toDateTime(const QDateTime& when) {
    const QDate d = when.date();
    const QTime t = when.time();
    return formats::encodeDate(d.year(), d.month(), d.day()) +
           formats::encodeTime(t.hour(), t.minute(), t.second(), t.msec());
}

// Templates ask for Arial; the metric-compatible Liberation Sans stands in where Arial is not
// installed, so that the positions of the texts stay those of the design.
void substituteFonts() {
    static const bool done = [] {
        QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
        return true;
    }();
    (void)done;
}

QPageLayout paperLayout(const PageSettings& page) {
    const QPageSize size(QSizeF(page.paperWidth, page.paperHeight), QPageSize::Millimeter,
                         QString(), QPageSize::FuzzyMatch);
    QPageLayout layout(size, page.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    // The margins are placed by the layout itself; the device would round them to whole points.
    layout.setMode(QPageLayout::FullPageMode);
    return layout;
}

}  // namespace

Report::Report() : m_clock([] { return QDateTime::currentDateTime(); }) {}

Report::~Report() = default;

void Report::loadFromFile(const QString& path) {
    substituteFonts();
    m_template = loadTemplate(path);
    m_pages.clear();
}

void Report::loadFromData(const QByteArray& json, const QString& baseDir) {
    substituteFonts();
    m_template = parseTemplate(json, baseDir);
    m_pages.clear();
}

void Report::addDataset(DBDataset* dataset) {
    if (dataset != nullptr) {
        m_datasets.push_back(dataset);
    }
}

DBDataset* Report::findDataset(const QString& userName) const {
    for (DBDataset* ds : m_datasets) {
        if (ds->userName().compare(userName, Qt::CaseInsensitive) == 0) {
            return ds;
        }
    }
    return nullptr;
}

int Report::variableIndex(const QString& name) const {
    for (std::size_t i = 0; i < m_scriptVariables.size(); ++i) {
        if (m_scriptVariables[i].name.compare(name, Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Report::setScriptVariable(const QString& name, const QString& value) {
    const int i = variableIndex(name);
    if (i >= 0) {
        m_scriptVariables[static_cast<std::size_t>(i)].value = value;
    } else {
        m_scriptVariables.push_back({name, value});
    }
}

bool Report::hasScriptVariable(const QString& name) const {
    return variableIndex(name) >= 0;
}

QString Report::scriptVariable(const QString& name) const {
    const int i = variableIndex(name);
    return i >= 0 ? m_scriptVariables[static_cast<std::size_t>(i)].value : QString();
}

bool Report::prepareReport(bool clearLastReport) {
    substituteFonts();
    if (clearLastReport) {
        m_pages.clear();
    }
    m_errors.clear();
    Builder::Inputs in;
    in.layout = &m_template;
    in.datasets = m_datasets;
    in.scriptVariables = m_scriptVariables;
    in.firstPageNumber = pageCount() + 1;
    try {
        in.started = toDateTime(m_clock());
    } catch (const std::exception& e) {
        m_errors.append(exceptionText(e));
    }
    if (m_errors.isEmpty()) {
        Builder builder(std::move(in));
        std::vector<PreparedPage> pages = builder.build();
        m_errors = builder.errors();
        for (PreparedPage& p : pages) {
            m_pages.push_back(std::move(p));
        }
    }
    if (!m_errors.isEmpty()) {
        // A report with errors is not printed at all, not even in part.
        m_pages.clear();
        reportErrors();
        return false;
    }
    return true;
}

void Report::reportErrors() {
    const QString message = m_errors.join(u'\n');
    if (m_errorSink) {
        m_errorSink(message);
    } else {
        qWarning().noquote() << message;
    }
}

QSizeF Report::pageSize() const {
    if (!m_pages.empty()) {
        return m_pages.front().size;
    }
    return QSizeF(m_template.page.widthUnits(), m_template.page.heightUnits());
}

void Report::renderPage(int index, QPainter& painter) const {
    paintPage(page(index), painter);
}

void Report::print(QPagedPaintDevice& device, int first, int last) const {
    if (m_pages.empty()) {
        throw ReportError("No hay páginas preparadas para imprimir");
    }
    first = std::clamp(first, 1, pageCount());
    last = last <= 0 ? pageCount() : std::clamp(last, first, pageCount());
    device.setPageLayout(paperLayout(m_template.page));
    QPainter painter;
    if (!painter.begin(&device)) {
        throw ReportError("No se pudo empezar a imprimir el informe");
    }
    for (int i = first - 1; i < last; ++i) {
        if (i > first - 1) {
            device.newPage();
        }
        painter.save();
        painter.scale(device.logicalDpiX() / 96.0, device.logicalDpiY() / 96.0);
        renderPage(i, painter);
        painter.restore();
    }
    painter.end();
}

void Report::exportToPdf(QIODevice& device) const {
    QPdfWriter writer(&device);
    writer.setTitle(m_template.name);
    writer.setCreator(QStringLiteral("Tovenal"));
    writer.setResolution(1200);
    print(writer);
}

void Report::exportToPdf(const QString& path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw ReportError(QStringLiteral("No se pudo crear el archivo «%1»: %2")
                              .arg(path, file.errorString())
                              .toStdString());
    }
    exportToPdf(file);
    if (!file.commit()) {
        throw ReportError(QStringLiteral("No se pudo escribir el archivo «%1»: %2")
                              .arg(path, file.errorString())
                              .toStdString());
    }
}

}  // namespace report
