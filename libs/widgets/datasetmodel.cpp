#include "widgets/datasetmodel.h"

#include <cmath>

#include "formats/formats.h"

namespace widgets {

ColumnKind kindOfField(const data::Field& field) {
    switch (field.dataType()) {
        case values::FieldType::SmallInt:
        case values::FieldType::Integer:
            return ColumnKind::Integer;
        case values::FieldType::Double:
            return ColumnKind::Number;
        case values::FieldType::DateTime:
            return ColumnKind::Date;
        default:
            return ColumnKind::Text;
    }
}

DatasetModel::DatasetModel(QObject* parent) : QAbstractTableModel(parent) {}

DatasetModel::~DatasetModel() {
    detach();
}

void DatasetModel::detach() {
    if (m_dataset && m_listener >= 0)
        m_dataset->removeListener(m_listener);
    m_listener = -1;
    m_dataset = nullptr;
}

void DatasetModel::setDataSource(data::DataSource* source) {
    beginResetModel();
    detach();
    m_source = source;
    m_dataset = source ? source->dataSet() : nullptr;
    if (m_dataset)
        m_listener = m_dataset->addListener([this](data::DatasetEvent e) { onDatasetEvent(e); });
    resolveFields();
    endResetModel();
}

void DatasetModel::setColumns(std::vector<DatasetColumn> columns) {
    beginResetModel();
    m_columns = std::move(columns);
    resolveFields();
    endResetModel();
}

void DatasetModel::resolveFields() {
    m_shown.clear();
    m_fieldIndexes.clear();
    if (m_columns.empty() && m_dataset) {
        for (const auto& f : m_dataset->fields()) {
            if (f->dataType() == values::FieldType::Nested)
                continue;
            m_shown.push_back({f->fieldName(), {}, {}, ColumnKind::Auto, false});
        }
    } else {
        m_shown = m_columns;
    }
    for (const auto& c : m_shown) {
        data::Field* f = m_dataset ? m_dataset->findField(c.fieldName) : nullptr;
        m_fieldIndexes.push_back(f ? f->index() : -1);
    }
    m_rows = (m_dataset && m_dataset->active()) ? m_dataset->recordCount() : 0;
}

void DatasetModel::reset() {
    beginResetModel();
    resolveFields();
    endResetModel();
}

void DatasetModel::onDatasetEvent(data::DatasetEvent event) {
    switch (event) {
        case data::DatasetEvent::Destroyed:
            // The dataset's listener list dies with it: nothing to unregister.
            beginResetModel();
            m_listener = -1;
            m_dataset = nullptr;
            m_source = nullptr;
            m_fieldIndexes.assign(m_shown.size(), -1);
            m_rows = 0;
            endResetModel();
            emit datasetChanged(event);
            return;
        case data::DatasetEvent::Opened:
        case data::DatasetEvent::Closed:
        case data::DatasetEvent::RowsReplaced:
            reset();
            break;
        case data::DatasetEvent::RecordChanged:
        case data::DatasetEvent::StateChanged: {
            const int rows = m_dataset->active() ? m_dataset->recordCount() : 0;
            if (rows != m_rows) {
                reset();
            } else if (rows > 0 && m_dataset->recNo() >= 0 && !m_shown.empty()) {
                const int r = m_dataset->recNo();
                emit dataChanged(index(r, 0), index(r, static_cast<int>(m_shown.size()) - 1));
            }
            break;
        }
        case data::DatasetEvent::Scrolled:
            break;
    }
    emit datasetChanged(event);
}

int DatasetModel::fieldIndex(int column) const {
    if (column < 0 || column >= static_cast<int>(m_fieldIndexes.size()))
        return -1;
    return m_fieldIndexes[static_cast<std::size_t>(column)];
}

data::Field* DatasetModel::field(int column) const {
    const int fi = fieldIndex(column);
    return fi >= 0 ? &m_dataset->field(fi) : nullptr;
}

ColumnKind DatasetModel::kind(int column) const {
    if (column < 0 || column >= static_cast<int>(m_shown.size()))
        return ColumnKind::Text;
    const ColumnKind k = m_shown[static_cast<std::size_t>(column)].kind;
    if (k != ColumnKind::Auto)
        return k;
    const data::Field* f = field(column);
    return f ? kindOfField(*f) : ColumnKind::Text;
}

const values::Value* DatasetModel::cell(int row, int column) const {
    const int fi = fieldIndex(column);
    if (fi < 0 || row < 0 || row >= m_rows)
        return nullptr;
    const values::Value& v = m_dataset->valueAt(row, fi);
    return values::isNull(v) ? nullptr : &v;
}

QString DatasetModel::displayText(int row, int column) const {
    const values::Value* v = cell(row, column);
    if (!v)
        return {};
    if (kind(column) == ColumnKind::Date) {
        const double* d = std::get_if<double>(v);
        return d ? QString::fromStdString(formats::dateToString(*d, formats::formatSettings()))
                 : QString();
    }
    QString text = QString::fromStdString(m_dataset->displayTextAt(row, fieldIndex(column)));
    if (m_shown[static_cast<std::size_t>(column)].upperCase)
        text = upper(text);
    return text;
}

QVariant DatasetModel::nativeValue(int row, int column) const {
    const values::Value* v = cell(row, column);
    if (!v)
        return {};
    const ColumnKind k = kind(column);
    if (const auto* i = std::get_if<std::int32_t>(v))
        return k == ColumnKind::Text ? QVariant(QString::number(*i))
                                     : QVariant(static_cast<double>(*i));
    if (const auto* d = std::get_if<double>(v)) {
        if (k == ColumnKind::Date)
            return toDateTime(*d);
        return k == ColumnKind::Text ? QVariant(displayText(row, column)) : QVariant(*d);
    }
    if (std::holds_alternative<std::string>(*v))
        return displayText(row, column);
    return {};
}

QDateTime DatasetModel::toDateTime(formats::DateTime value) {
    // Days since 1899-12-30; before that epoch the fraction still counts forward from midnight.
    const double days = std::trunc(value);
    const double fraction = std::fabs(value - days);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    const auto ms = static_cast<int>(std::llround(fraction * 86400000.0));
    return QDateTime(date, QTime(0, 0)).addMSecs(ms);
}

int DatasetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int DatasetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    switch (role) {
        case Qt::DisplayRole:
            return displayText(index.row(), index.column());
        case Qt::EditRole:
        case NativeValueRole:
            return nativeValue(index.row(), index.column());
        case Qt::TextAlignmentRole: {
            const ColumnKind k = kind(index.column());
            const bool right = k == ColumnKind::Integer || k == ColumnKind::Number;
            return QVariant::fromValue(
                Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
        }
        default:
            return {};
    }
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(m_shown.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    const DatasetColumn& c = m_shown[static_cast<std::size_t>(section)];
    switch (role) {
        case Qt::DisplayRole: {
            if (!c.caption.isEmpty())
                return c.caption;
            const data::Field* f = field(section);
            return QString::fromStdString(f ? f->displayLabel() : c.fieldName);
        }
        case Qt::ToolTipRole:
            return c.headerHint.isEmpty() ? QVariant() : QVariant(c.headerHint);
        default:
            return {};
    }
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace widgets
