#include "widgets/dblookupcombobox.h"

#include "widgets/datasetmodel.h"

namespace widgets {

DBLookupComboBox::DBLookupComboBox(QWidget* parent)
    : ComboBox(parent), m_model(new DatasetModel(this)) {
    setModel(m_model);
    connect(this, &QComboBox::activated, this, &DBLookupComboBox::pick);
    connect(m_model, &DatasetModel::datasetChanged, this, [this](data::DatasetEvent e) {
        if (e != data::DatasetEvent::StateChanged)
            followDataset();
    });
}

void DBLookupComboBox::setListSource(data::DataSource* source, std::string keyField,
                                     std::string listField) {
    m_keyField = std::move(keyField);
    m_listField = std::move(listField);
    m_model->setDataSource(source);
    bindColumns();
}

data::DataSource* DBLookupComboBox::listSource() const {
    return m_model->dataSource();
}

void DBLookupComboBox::setUpperCase(bool on) {
    m_upperCase = on;
    bindColumns();
}

void DBLookupComboBox::bindColumns() {
    m_model->setColumns({DatasetColumn{m_listField, {}, {}, ColumnKind::Auto, m_upperCase}});
    // QComboBox builds its drop-down (a list view in a frame) to hand it a new column; the
    // column is the first already, and the drop-down is then built when first opened, not with
    // the window.
    if (modelColumn() != 0)
        setModelColumn(0);
    followDataset();
}

void DBLookupComboBox::followDataset() {
    data::Dataset* ds = m_model->dataset();
    const int row = (ds && ds->active() && !ds->isEmpty()) ? ds->recNo() : -1;
    m_following = true;
    setCurrentIndex(row < count() ? row : -1);
    m_following = false;
}

void DBLookupComboBox::pick(int index) {
    data::Dataset* ds = m_model->dataset();
    if (m_following || !ds || !ds->active() || index < 0 || index >= ds->recordCount())
        return;
    const int key = ds->findField(m_keyField) ? ds->findField(m_keyField)->index() : -1;
    const values::Value& value = key >= 0 ? ds->valueAt(index, key) : values::Value{};
    if (values::isNull(value) || !ds->locate(m_keyField, value))
        ds->setRecNo(index);
    // A dataset that was already on the row tells nothing; show its row all the same.
    followDataset();
}

values::Value DBLookupComboBox::keyValue() const {
    data::Dataset* ds = m_model->dataset();
    const int row = currentIndex();
    data::Field* key = ds ? ds->findField(m_keyField) : nullptr;
    if (!key || row < 0 || row >= m_model->rowCount())
        return {};
    return ds->valueAt(row, key->index());
}

}  // namespace widgets
