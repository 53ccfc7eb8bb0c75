#pragma once
// A field of a dataset: its definition and typed access to the dataset's active record (the
// current row, or the row whose calculated fields are being computed).

#include <string>
#include <string_view>

#include "values/value.h"

namespace data {

class Dataset;

class Field final {
public:
    Field(Dataset& owner, values::FieldDef def, int index);
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    Dataset& dataset() const { return m_owner; }
    int index() const { return m_index; }  // position among all fields of the dataset
    const values::FieldDef& def() const { return m_def; }
    const std::string& fieldName() const { return m_def.name; }
    values::FieldType dataType() const { return m_def.type; }
    int size() const { return m_def.size; }
    bool required() const { return m_def.required; }
    bool isKey() const { return m_def.key; }
    bool calculated() const { return m_def.calculated; }
    // The caption: the display label, or the name when there is none.
    const std::string& displayLabel() const;
    const std::string& displayFormat() const { return m_def.displayFormat; }
    void setDisplayFormat(std::string format) { m_def.displayFormat = std::move(format); }

    // Reading the active record. A null number reads as 0, a null string as "".
    bool isNull() const;
    const values::Value& value() const;
    std::string asString() const;    // the stored text; numbers as plain decimal text
    std::int32_t asInteger() const;  // a string value goes through strToInt
    double asFloat() const;
    formats::DateTime asDateTime() const;
    // The text a grid or report shows: numbers with the display format, date-times as the short
    // date plus the long time when not midnight, strings as stored, null as "". All text of a
    // dataset is UTF-8.
    std::string displayText() const;

    // Writing the active record: allowed while the dataset is being edited or inserted into, and
    // for calculated fields while the calc-fields handler runs. Strings are cut to size characters.
    // Setting text on a numeric field converts it (strToInt for integers; an integer field rejects
    // non-integer text with ConvertError); a SmallInt out of range raises ConvertError.
    void setValue(const values::Value& value);
    void setAsString(std::string_view text);
    void setAsInteger(std::int32_t value);
    void setAsFloat(double value);
    void setAsDateTime(formats::DateTime value);
    void clear();

    // For a Nested field: the detail dataset attached to it with Dataset::setDataSetField.
    Dataset* nestedDataset() const { return m_nested; }
    void setNestedDataset(Dataset* detail) { m_nested = detail; }

private:
    Dataset& m_owner;
    values::FieldDef m_def;
    int m_index;
    Dataset* m_nested = nullptr;
};

}  // namespace data
