#pragma once
// A read-only table model over a dataset: one row per dataset row, one column per bound field.
// Grids and lookup boxes show datasets through it. The model follows the dataset's events, so
// opening, closing, a master move or an edit show at once.

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>

#include <string>
#include <vector>

#include "data/dataset.h"

namespace widgets {

// How a column shows its field; Auto takes it from the field's type.
enum class ColumnKind { Auto, Integer, Number, Date, Text };

struct DatasetColumn {
    std::string fieldName;
    QString caption;     // empty: the field's display label
    QString headerHint;  // tooltip over the column header
    ColumnKind kind = ColumnKind::Auto;
    bool upperCase = false;  // text shown in capitals
};

// The value of a cell as a plain number, date or text, without display formatting.
inline constexpr int NativeValueRole = Qt::UserRole + 1;

class DatasetModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit DatasetModel(QObject* parent = nullptr);
    ~DatasetModel() override;

    void setDataSource(data::DataSource* source);
    data::DataSource* dataSource() const { return m_source; }
    data::Dataset* dataset() const { return m_dataset; }

    // Without columns the model shows every field of the dataset, captioned by its label.
    void setColumns(std::vector<DatasetColumn> columns);
    const std::vector<DatasetColumn>& columns() const { return m_shown; }
    // Index of the column's field in the dataset, or -1 when the dataset lacks it.
    int fieldIndex(int column) const;
    data::Field* field(int column) const;
    // Auto resolved against the field's type.
    ColumnKind kind(int column) const;

    QString displayText(int row, int column) const;
    // Integers and numbers as double, dates as QDateTime, text as QString; null as an invalid
    // QVariant.
    QVariant nativeValue(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static QDateTime toDateTime(formats::DateTime value);
    // Text in the capitals the model shows for upper-case columns.
    static QString upper(const QString& text) { return text.toUpper(); }

signals:
    // Sent after the model has followed a change of its dataset.
    void datasetChanged(data::DatasetEvent event);

private:
    // The stored or calculated value of a cell; null for a null value or a cell that is not there.
    const values::Value* cell(int row, int column) const;
    void onDatasetEvent(data::DatasetEvent event);
    void resolveFields();
    void detach();
    void reset();

    data::DataSource* m_source = nullptr;
    data::Dataset* m_dataset = nullptr;
    int m_listener = -1;
    std::vector<DatasetColumn> m_columns;  // as set
    std::vector<DatasetColumn> m_shown;    // as shown: the set columns, or one per field
    std::vector<int> m_fieldIndexes;       // per shown column
    int m_rows = 0;
};

// The kind a field of this type shows as.
ColumnKind kindOfField(const data::Field& field);

}  // namespace widgets
