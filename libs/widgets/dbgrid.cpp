#include "widgets/dbgrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include <algorithm>

#include "formats/formats.h"
#include "widgets/gridfooter.h"
#include "widgets/localizer.h"

namespace widgets {

namespace {

// Cells drawn with the narrow text margins of data grids, so that a column sized for its values
// (a date in 60 pixels) shows them whole.
class CellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int Margin = 2;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        // Two pixels between the text and the grid lines; a text that overruns by less than a
        // pixel is drawn whole rather than cut to "...".
        const bool right = opt.displayAlignment & Qt::AlignRight;
        QRect area = opt.rect.adjusted(right ? 1 : Margin, 0, right ? -Margin - 1 : -1, 0);
        const bool fits = opt.fontMetrics.horizontalAdvance(text) <= area.width() + 1;
        if (fits)
            area.adjust(right ? -1 : 0, 0, right ? 0 : 1, 0);
        const bool selected = opt.state & QStyle::State_Selected;
        painter->save();
        painter->setClipRect(opt.rect);
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(
            area, static_cast<int>(opt.displayAlignment) | Qt::TextSingleLine,
            fits ? text : opt.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
        painter->restore();
    }
};

// The column captions measured in the font they are drawn in. QHeaderView measures every caption
// in bold, to leave room for a section drawn bold while its column is selected; this grid's
// sections never are (setHighlightSections(false) below), and the bold face would be found and
// loaded before the window first shows only to measure them (2 M instructions at start-up).
class GridHeader final : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override {
        if (highlightSections() || model() == nullptr)
            return QHeaderView::sectionSizeFromContents(logicalIndex);
        const QVariant hint = model()->headerData(logicalIndex, orientation(), Qt::SizeHintRole);
        if (hint.isValid())
            return qvariant_cast<QSize>(hint);
        ensurePolished();
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.section = logicalIndex;
        const QVariant font = model()->headerData(logicalIndex, orientation(), Qt::FontRole);
        opt.fontMetrics = QFontMetrics(
            font.isValid() && font.canConvert<QFont>() ? qvariant_cast<QFont>(font) : this->font());
        opt.text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        const QVariant icon = model()->headerData(logicalIndex, orientation(), Qt::DecorationRole);
        opt.icon = qvariant_cast<QIcon>(icon);
        if (opt.icon.isNull())
            opt.icon = qvariant_cast<QPixmap>(icon);
        if (isSortIndicatorShown())
            opt.sortIndicator = QStyleOptionHeader::SortDown;
        return style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), this);
    }
};

}  // namespace

DBGrid::DBGrid(QWidget* parent)
    : QTableView(parent), m_model(new DatasetModel(this)), m_footer(new GridFooter(this)) {
    // As QTableView makes its own, clickable; the sections are never drawn highlighted.
    auto* header = new GridHeader(Qt::Horizontal, this);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    setHorizontalHeader(header);
    setModel(m_model);
    setItemDelegate(new CellDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    m_footer->hide();

    auto repaintFooter = [this] { m_footer->update(); };
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, repaintFooter);
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, repaintFooter);
    connect(horizontalHeader(), &QHeaderView::geometriesChanged, this, repaintFooter);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, repaintFooter);
    connect(m_model, &DatasetModel::datasetChanged, this, [this](data::DatasetEvent e) {
        if (e != data::DatasetEvent::Scrolled && e != data::DatasetEvent::StateChanged)
            recomputeFooter();
    });
}

DBGrid::~DBGrid() {
    // The header and the scroll bar still signal while the base classes take them down.
    disconnect(horizontalHeader(), nullptr, this, nullptr);
    disconnect(horizontalScrollBar(), nullptr, this, nullptr);
    disconnect(m_model, nullptr, this, nullptr);
}

void DBGrid::setDataSource(data::DataSource* source) {
    m_model->setDataSource(source);
    recomputeFooter();
}

void DBGrid::setColumns(std::vector<GridColumn> columns) {
    m_columns = std::move(columns);
    std::vector<DatasetColumn> bound;
    bound.reserve(m_columns.size());
    for (const GridColumn& c : m_columns)
        bound.push_back({c.fieldName, c.caption, c.headerHint, c.kind, c.upperCase});
    m_model->setColumns(std::move(bound));
    applyColumnLayout();
    recomputeFooter();
}

void DBGrid::applyColumnLayout() {
    QHeaderView* header = horizontalHeader();
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const int column = static_cast<int>(i);
        if (column >= header->count())
            break;
        // The header keeps its sections across model resets (the dataset closing and opening
        // again), so what the user resized or moved since stays.
        if (m_columns[i].width > 0)
            header->resizeSection(column, m_columns[i].width);
        header->setSectionHidden(column, !m_columns[i].visible);
    }
}

int DBGrid::columnByName(const QString& name) const {
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].name == name)
            return static_cast<int>(i);
    return -1;
}

QWidget* DBGrid::footer() const {
    return m_footer;
}

void DBGrid::setFooterVisible(bool on) {
    m_footerVisible = on;
    m_footer->setVisible(on);
    updateGeometries();
}

void DBGrid::updateGeometries() {
    // Placing the header measures every caption (about 80 k instructions each), and a grid being
    // built changes its columns, footer and size a dozen times before it is first shown: hidden,
    // it is placed once, when shown.
    if (!isVisible()) {
        m_geometriesPending = true;
        return;
    }
    m_geometriesPending = false;
    QTableView::updateGeometries();
    // The header view leaves no room below the rows; the footer takes it, above the scroll bar.
    const int footerHeight = m_footerVisible ? m_footer->sizeHint().height() : 0;
    QMargins margins = viewportMargins();
    if (margins.bottom() != footerHeight) {
        margins.setBottom(footerHeight);
        setViewportMargins(margins);
    }
    const QRect vg = viewport()->geometry();
    m_footer->setGeometry(vg.left(), vg.bottom() + 1, vg.width(), footerHeight);
    m_footer->update();
}

void DBGrid::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    if (m_geometriesPending)
        updateGeometries();
}

void DBGrid::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (m_model->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    // A sentence of the program's wraps within the view, a margin each side.
    const int margen = fontMetrics().averageCharWidth() * 2;
    const QRect area(margen, 0, std::max(1, viewport()->width() - 2 * margen),
                     viewport()->height());
    const QRect texto =
        painter.boundingRect(area, Qt::AlignHCenter | Qt::TextWordWrap, emptyText());
    const QRect line(area.left(), 0, area.width(),
                     std::max(fontMetrics().height() * 2, texto.height() + fontMetrics().height()));
    painter.drawText(line, Qt::AlignCenter | Qt::TextWordWrap, emptyText());
}

GridValue DBGrid::cellValue(int row, int column) const {
    const QVariant v = m_model->nativeValue(row, column);
    if (!v.isValid())
        return std::monostate{};
    const int fi = m_model->fieldIndex(column);
    switch (m_model->kind(column)) {
        case ColumnKind::Integer:
        case ColumnKind::Number:
            return v.toDouble();
        case ColumnKind::Date: {
            const values::Value& raw = m_model->dataset()->valueAt(row, fi);
            const double* d = std::get_if<double>(&raw);
            return d ? GridValue(*d) : GridValue(std::monostate{});
        }
        default:
            return m_model->displayText(row, column).toStdString();
    }
}

GridValue DBGrid::summarize(int column) const {
    const data::Dataset* ds = m_model->dataset();
    const SummaryKind kind = m_columns[static_cast<std::size_t>(column)].footer;
    const int fi = m_model->fieldIndex(column);
    if (kind == SummaryKind::None || !ds || !ds->active() || fi < 0)
        return std::monostate{};
    const int rows = m_model->rowCount();
    int count = 0;
    double sum = 0, best = 0;
    for (int row = 0; row < rows; ++row) {
        const values::Value& v = ds->valueAt(row, fi);
        if (values::isNull(v))
            continue;
        double x = 0;
        if (const auto* i = std::get_if<std::int32_t>(&v))
            x = *i;
        else if (const auto* d = std::get_if<double>(&v))
            x = *d;
        if (count == 0)
            best = x;
        else if (kind == SummaryKind::Max)
            best = std::max(best, x);
        else if (kind == SummaryKind::Min)
            best = std::min(best, x);
        sum += x;
        ++count;
    }
    if (kind == SummaryKind::Count)
        return static_cast<double>(count);
    // A summary of no values is none at all, rather than a made-up zero.
    if (count == 0)
        return std::monostate{};
    switch (kind) {
        case SummaryKind::Sum:
            return sum;
        case SummaryKind::Average:
            return sum / count;
        default:
            return best;
    }
}

QString DBGrid::formatSummary(int column, const GridValue& value) const {
    const double* x = std::get_if<double>(&value);
    if (!x)
        return {};
    const SummaryKind kind = m_columns[static_cast<std::size_t>(column)].footer;
    if (kind == SummaryKind::Count)
        return QString::number(static_cast<qint64>(*x));
    const formats::FormatSettings& fs = formats::formatSettings();
    if (m_model->kind(column) == ColumnKind::Date)
        return QString::fromStdString(formats::dateToString(*x, fs));
    const data::Field* f = m_model->field(column);
    const std::string format = f ? f->displayFormat() : std::string();
    return QString::fromStdString(formats::formatFloat(format, *x, fs));
}

void DBGrid::recomputeFooter() {
    m_footerValues.assign(m_columns.size(), std::monostate{});
    m_footerTexts.assign(m_columns.size(), QString());
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const int column = static_cast<int>(i);
        m_footerValues[i] = summarize(column);
        m_footerTexts[i] = formatSummary(column, m_footerValues[i]);
        if (std::holds_alternative<std::monostate>(m_footerValues[i]))
            m_footerTexts[i] = m_footerCaptions.value(column);
    }
    m_footer->update();
}

void DBGrid::setFooterCaption(int column, const QString& caption) {
    m_footerCaptions.insert(column, caption);
    recomputeFooter();
}

void DBGrid::setEmptyText(const QString& text) {
    m_emptyText = text;
    viewport()->update();
}

QString DBGrid::emptyText() const {
    const data::Dataset* ds = m_model->dataset();
    if (m_emptyText.isEmpty() || ds == nullptr || !ds->active())
        return Localizer::instance().text("sGridNoDataInfoText",
                                          QStringLiteral("<No data to display>"));
    return m_emptyText;
}

GridValue DBGrid::footerValue(int column) const {
    if (column < 0 || column >= static_cast<int>(m_footerValues.size()))
        return std::monostate{};
    return m_footerValues[static_cast<std::size_t>(column)];
}

QString DBGrid::footerText(int column) const {
    if (column < 0 || column >= static_cast<int>(m_footerTexts.size()))
        return {};
    return m_footerTexts[static_cast<std::size_t>(column)];
}

GridSnapshot DBGrid::snapshot() const {
    GridSnapshot s;
    const QHeaderView* header = horizontalHeader();
    std::vector<int> shown;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (column < 0 || header->isSectionHidden(column) ||
            column >= static_cast<int>(m_columns.size()))
            continue;
        shown.push_back(column);
        const data::Field* f = m_model->field(column);
        s.columns.push_back({m_model->headerData(column, Qt::Horizontal).toString(),
                             m_columns[static_cast<std::size_t>(column)].fieldName,
                             header->sectionSize(column), m_model->kind(column),
                             f ? f->displayFormat() : std::string(),
                             m_columns[static_cast<std::size_t>(column)].footer});
    }
    const int rows = m_model->rowCount();
    s.rows.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        std::vector<GridValue> values;
        values.reserve(shown.size());
        for (int column : shown)
            values.push_back(cellValue(row, column));
        s.rows.push_back(std::move(values));
    }
    s.showFooter = m_footerVisible;
    if (m_footerVisible) {
        for (int column : shown) {
            s.footer.push_back(footerValue(column));
            s.footerTexts.push_back(footerText(column).toStdString());
        }
    }
    return s;
}

void DBGrid::setFooterHint(int column, const QString& hint) {
    m_footerHints.insert(column, hint);
}

QString DBGrid::footerHint(int column) const {
    return m_footerHints.value(column);
}

}  // namespace widgets
