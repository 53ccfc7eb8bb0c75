#include "report/builder.h"

#include <cmath>
#include <exception>

#include "data/dataset.h"
#include "formats/formats.h"
#include "report/expression.h"
#include "report/report.h"

namespace report {

namespace {

constexpr double kEpsilon = 1e-6;

QString fromStd(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

bool overlapsVertically(const ReportObject& a, const ReportObject& b) {
    const double aBottom = a.top + a.height;
    const double bBottom = b.top + b.height;
    if (a.height <= 0) {
        return b.top <= a.top && a.top < bBottom;
    }
    return b.top < aBottom && a.top < bBottom;
}

bool sameFont(const FontSpec& a, const FontSpec& b) {
    return a.name == b.name && a.height == b.height && a.bold == b.bold && a.italic == b.italic &&
           a.underline == b.underline && a.strikeOut == b.strikeOut && a.color == b.color &&
           a.charset == b.charset;
}

}  // namespace

QString formatTime(formats::DateTime value, const QString& pattern) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int ms = 0;
    formats::decodeTime(value, hour, minute, second, ms);
    QString out;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern.at(i + run) == c) {
            ++run;
        }
        if (c == u'\'') {
            const qsizetype end = pattern.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? pattern.size() : end;
            out += pattern.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        int number = -1;
        if (c == u'H' || c == u'h') {
            number = hour;
        } else if (c == u'm') {
            number = minute;
        } else if (c == u's') {
            number = second;
        }
        if (number < 0) {
            out += pattern.mid(i, run);
        } else {
            out += QString::number(number).rightJustified(run >= 2 ? 2 : 1, u'0');
        }
        i += run;
    }
    return out;
}

Builder::Builder(Inputs inputs) : m_in(std::move(inputs)) {
    m_title = m_in.layout->findBand(Band::Kind::ReportTitle);
    m_header = m_in.layout->findBand(Band::Kind::PageHeader);
    m_data = m_in.layout->findBand(Band::Kind::MasterData);
    m_footer = m_in.layout->findBand(Band::Kind::PageFooter);
    m_appendix = m_in.layout->findBand(Band::Kind::Appendix);
    m_summary = m_in.layout->findBand(Band::Kind::ReportSummary);
}

void Builder::error(const QString& message) {
    // A bad object in the data band would otherwise say the same thing once per row.
    if (!m_errors.contains(message)) {
        m_errors.append(message);
    }
}

std::vector<PreparedPage> Builder::build() {
    startPage();
    if (m_data != nullptr) {
        walkData(*m_data);
    }
    if (m_data != nullptr && !m_pageHasRows && m_pages.empty() && !m_in.layout->page.printIfEmpty) {
        return {};
    }
    if (m_summary != nullptr) {
        if (m_y + m_summary->height > footerTop() + kEpsilon) {
            finishPage();
            startPage();
        }
        placeBand(*m_summary, m_y);
        m_y += m_summary->height;
    }
    finishPage();
    if (m_appendix != nullptr) {
        appendix(*m_appendix);
    }
    return std::move(m_pages);
}

void Builder::appendix(const Band& band) {
    // The appendix is optional content: a report without its dataset prints without it.
    DBDataset* ds = findDataset(band.dataSet);
    if (ds == nullptr || ds->dataSource() == nullptr) {
        return;
    }
    try {
        const data::Dataset& rows = ds->dataset();
        if (!rows.active() || rows.isEmpty()) {
            return;
        }
    } catch (const std::exception& e) {
        error(QStringLiteral("%1: %2").arg(ds->userName(), exceptionText(e)));
        return;
    }
    m_page = PreparedPage();
    m_page.size = QSizeF(m_in.layout->page.widthUnits(), m_in.layout->page.heightUnits());
    placeBand(band, 0);
    finishPage();
}

void Builder::walkData(const Band& band) {
    DBDataset* ds = readyDataset(band.dataSet);
    if (ds == nullptr) {
        return;
    }
    try {
        data::Dataset& rows = ds->dataset();
        rows.first();
        while (!rows.eof()) {
            // A page that holds no row yet takes the row anyway, or a band taller than the
            // page would start pages for ever.
            if (m_pageHasRows && m_y + band.height > footerTop() + kEpsilon) {
                finishPage();
                startPage();
            }
            placeBand(band, m_y);
            m_y += band.height;
            m_pageHasRows = true;
            rows.next();
        }
    } catch (const std::exception& e) {
        error(QStringLiteral("%1: %2").arg(ds->userName(), exceptionText(e)));
    }
}

double Builder::footerTop() const {
    return m_in.layout->page.printableHeightUnits() - (m_footer != nullptr ? m_footer->height : 0);
}

void Builder::startPage() {
    m_page = PreparedPage();
    m_page.size = QSizeF(m_in.layout->page.widthUnits(), m_in.layout->page.heightUnits());
    m_y = 0;
    m_pageHasRows = false;
    if (m_pages.empty() && m_title != nullptr) {
        placeBand(*m_title, m_y);
        m_y += m_title->height;
    }
    if (m_header != nullptr) {
        placeBand(*m_header, m_y);
        m_y += m_header->height;
    }
}

void Builder::finishPage() {
    if (m_footer != nullptr) {
        placeBand(*m_footer, m_in.layout->page.printableHeightUnits() - m_footer->height);
    }
    m_pages.push_back(std::move(m_page));
    m_page = PreparedPage();
}

QRectF Builder::placement(const ReportObject& o, const Band& band, double top) const {
    const PageSettings& page = m_in.layout->page;
    double left = o.left;
    double width = o.width;
    if (o.align == ObjectAlign::Right) {
        left = band.width - o.width;
    } else if (o.align == ObjectAlign::Width) {
        double from = 0;
        double to = band.width;
        for (const ReportObject& other : band.objects) {
            if (&other == &o || !overlapsVertically(o, other)) {
                continue;
            }
            if (other.left + other.width <= o.left + kEpsilon) {
                from = std::max(from, other.left + other.width);
            } else if (other.left >= o.left + o.width - kEpsilon) {
                to = std::min(to, other.left);
            }
        }
        left = from;
        width = std::max(0.0, to - from);
    }
    return QRectF(page.marginLeft * kUnitsPerMm + left, page.marginTop * kUnitsPerMm + top + o.top,
                  width, o.height);
}

void Builder::placeBand(const Band& band, double top) {
    for (const ReportObject& o : band.objects) {
        const QRectF box = placement(o, band, top);
        if (o.type == ReportObject::Type::Picture) {
            PageItem item;
            item.kind = PageItem::Kind::Picture;
            item.name = o.name;
            item.rect = box;
            item.image = o.image;
            item.imageRect = pictureRect(o, box);
            m_page.items.push_back(std::move(item));
        } else if (o.type == ReportObject::Type::Chart) {
            PageItem item;
            item.kind = PageItem::Kind::Chart;
            item.name = o.name;
            item.rect = box;
            try {
                const DBDataset* ds = findDataset(o.dataSet);
                if (ds == nullptr) {
                    throw ReportError("el conjunto de datos " + o.dataSet.toStdString() +
                                      " no está disponible en el informe");
                }
                item.chart = std::make_shared<const BalanceSeries>(readBalance(ds->dataset()));
            } catch (const std::exception& e) {
                error(QStringLiteral("%1: %2").arg(o.name, exceptionText(e)));
            }
            m_page.items.push_back(std::move(item));
        } else {
            m_page.items.push_back(textItem(o, band, box));
        }
    }
}

const Builder::Look& Builder::look(const ReportObject& o, const Band& band) {
    const auto known = m_looks.find(&o);
    if (known != m_looks.end()) {
        return known->second;
    }
    const Style* style = o.style.isEmpty() ? nullptr : m_in.layout->findStyle(o.style);
    FontSpec font = band.font.value_or(FontSpec());
    if (o.font) {
        font = *o.font;
    } else if (style != nullptr) {
        font = style->font;
    }
    const Face* face = nullptr;
    for (const auto& [described, made] : m_faces) {
        if (sameFont(described, font)) {
            face = made.get();
            break;
        }
    }
    if (face == nullptr) {
        m_faces.emplace_back(font, std::make_unique<Face>(font));
        face = m_faces.back().second.get();
    }
    Look look;
    look.face = face;
    look.frame = o.frame ? *o.frame : (style != nullptr ? style->frame : FrameSpec());
    look.dataSet = o.isDataField() ? findDataset(o.dataSet) : nullptr;
    return m_looks.emplace(&o, std::move(look)).first->second;
}

PageItem Builder::textItem(const ReportObject& o, const Band& band, const QRectF& box) {
    const Look& look = this->look(o, band);
    const Face& face = *look.face;
    PageItem item;
    item.name = o.name;
    item.rect = box;
    item.text = objectText(o, look);
    item.font = face.font();
    item.color = face.color();
    item.frame = look.frame;
    if (o.autoWidth) {
        item.rect.setWidth(textWidth(item.text, face, o));
    }
    TextLayout layout = layoutText(item.text, face, item.rect.size(), o);
    item.lines = std::move(layout.lines);
    item.clipped = o.clipped && !layout.inkInside;
    return item;
}

QString Builder::objectText(const ReportObject& o, const Look& look) {
    if (!o.isDataField()) {
        return expandText(o.text, [&](const QString& e) { return evaluate(e, o); });
    }
    DBDataset* ds = look.dataSet != nullptr ? ready(look.dataSet) : readyDataset(o.dataSet);
    if (ds == nullptr) {
        return {};
    }
    try {
        // Looked up by name once per object and run, not once per row.
        auto known = m_fields.find(&o);
        if (known == m_fields.end()) {
            data::Field* field = ds->findField(o.dataField);
            if (field == nullptr) {
                return ds->displayText(o.dataField);  // raises the error that names the field
            }
            known = m_fields.emplace(&o, field).first;
        }
        return DBDataset::displayText(*known->second);
    } catch (const std::exception& e) {
        error(QStringLiteral("%1: %2").arg(o.name, exceptionText(e)));
        return {};
    }
}

QString Builder::evaluate(const QString& expression, const ReportObject& o) {
    if (const auto ref = parseFieldRef(expression)) {
        if (findDataset(ref->dataSet) != nullptr) {
            DBDataset* ds = readyDataset(ref->dataSet);
            try {
                return ds == nullptr ? QString() : ds->displayText(ref->field);
            } catch (const std::exception& e) {
                error(QStringLiteral("%1: %2").arg(o.name, exceptionText(e)));
                return {};
            }
        }
    }
    QString value;
    if (lookupName(expression.trimmed(), value)) {
        return value;
    }
    error(QStringLiteral("%1: no se puede evaluar la expresión «%2»").arg(o.name, expression));
    return {};
}

bool Builder::lookupName(const QString& name, QString& value) const {
    const formats::FormatSettings& fs = formats::formatSettings();
    if (name.compare(QLatin1String("Date"), Qt::CaseInsensitive) == 0) {
        value = fromStd(formats::dateToString(std::floor(m_in.started), fs));
        return true;
    }
    if (name.compare(QLatin1String("Time"), Qt::CaseInsensitive) == 0) {
        value = formatTime(m_in.started, fromStd(fs.longTimeFormat));
        return true;
    }
    if (name.compare(QLatin1String("Page#"), Qt::CaseInsensitive) == 0) {
        value = QString::number(m_in.firstPageNumber + static_cast<int>(m_pages.size()));
        return true;
    }
    for (const auto* list : {&m_in.layout->variables, &m_in.scriptVariables}) {
        for (const Variable& v : *list) {
            if (v.name.compare(name, Qt::CaseInsensitive) == 0) {
                value = v.value;
                return true;
            }
        }
    }
    return false;
}

DBDataset* Builder::findDataset(const QString& name) const {
    for (DBDataset* ds : m_in.datasets) {
        if (ds->userName().compare(name, Qt::CaseInsensitive) == 0) {
            return ds;
        }
    }
    return nullptr;
}

DBDataset* Builder::readyDataset(const QString& name) {
    DBDataset* ds = findDataset(name);
    if (ds == nullptr) {
        error(
            QStringLiteral("%1: el conjunto de datos no está disponible en el informe").arg(name));
        return nullptr;
    }
    return ready(ds);
}

DBDataset* Builder::ready(DBDataset* ds) {
    // Names find their dataset letter case aside, always the first of that name: the dataset
    // itself tells them apart.
    const bool first = m_tried.insert(ds).second;
    try {
        data::Dataset& rows = ds->dataset();
        if (!rows.active()) {
            if (!first) {
                return nullptr;  // it failed to open earlier in this run; said once
            }
            rows.open();
        }
        return ds;
    } catch (const std::exception& e) {
        error(QStringLiteral("%1: %2").arg(ds->userName(), exceptionText(e)));
        return nullptr;
    }
}

}  // namespace report
