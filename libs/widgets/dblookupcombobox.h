#pragma once
// A drop-down that lists one column of a dataset and is synchronised with the dataset's cursor:
// picking an entry makes that row the dataset's current row (located by the key field), and a
// move of the dataset, including a master move that replaces a detail's rows, shows in the box.

#include <string>

#include "data/dataset.h"
#include "widgets/combobox.h"

namespace widgets {

class DatasetModel;

class DBLookupComboBox : public ComboBox {
    Q_OBJECT

public:
    explicit DBLookupComboBox(QWidget* parent = nullptr);

    // keyField identifies the picked row; listField is the column shown.
    void setListSource(data::DataSource* source, std::string keyField, std::string listField);
    data::DataSource* listSource() const;
    const std::string& keyField() const { return m_keyField; }
    const std::string& listField() const { return m_listField; }
    void setUpperCase(bool on);
    bool upperCase() const { return m_upperCase; }

    // Key of the row shown (null when the list is empty).
    values::Value keyValue() const;
    DatasetModel* listModel() const { return m_model; }

private:
    void bindColumns();
    void pick(int index);
    void followDataset();

    DatasetModel* m_model;
    std::string m_keyField;
    std::string m_listField;
    bool m_upperCase = false;
    bool m_following = false;
};

}  // namespace widgets
