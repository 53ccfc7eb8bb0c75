#include "data/field.h"

#include "data/convert.h"
#include "data/dataset.h"
#include "formats/formats.h"

namespace data {

Field::Field(Dataset& owner, values::FieldDef def, int index)
    : m_owner(owner), m_def(std::move(def)), m_index(index) {}

const std::string& Field::displayLabel() const {
    return m_def.displayLabel.empty() ? m_def.name : m_def.displayLabel;
}

bool Field::isNull() const {
    return values::isNull(value());
}

const values::Value& Field::value() const {
    return m_owner.activeValue(m_index);
}

namespace {

[[noreturn]] void cannotAccess(const Field& f, const char* as) {
    throw values::DatabaseError("Cannot access field '" + f.fieldName() + "' as type " + as);
}

}  // namespace

std::string Field::asString() const {
    const values::Value& v = value();
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        return m_def.type == values::FieldType::DateTime
                   ? formats::dateTimeToString(*d, formats::formatSettings())
                   : formats::formatFloat("", *d);
    }
    if (std::holds_alternative<std::shared_ptr<values::Packet>>(v))
        return "(DATASET)";
    return {};
}

std::int32_t Field::asInteger() const {
    const values::Value& v = value();
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return *i;
    if (const auto* d = std::get_if<double>(&v))
        return roundToInt(*d);
    if (const auto* s = std::get_if<std::string>(&v))
        return s->empty() ? 0 : formats::strToInt(*s);
    if (std::holds_alternative<std::shared_ptr<values::Packet>>(v))
        cannotAccess(*this, "Integer");
    return 0;
}

double Field::asFloat() const {
    const values::Value& v = value();
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return *i;
    if (const auto* s = std::get_if<std::string>(&v)) {
        return s->empty() ? 0.0 : formats::strToFloat(*s, formats::formatSettings());
    }
    if (std::holds_alternative<std::shared_ptr<values::Packet>>(v))
        cannotAccess(*this, "Float");
    return 0.0;
}

formats::DateTime Field::asDateTime() const {
    const values::Value& v = value();
    if (const auto* s = std::get_if<std::string>(&v)) {
        return s->empty() ? 0.0 : formats::strToDateTime(*s, formats::formatSettings());
    }
    if (std::holds_alternative<std::shared_ptr<values::Packet>>(v))
        cannotAccess(*this, "DateTime");
    return asFloat();
}

std::string Field::displayText() const {
    return displayTextOf(*this, value());
}

void Field::setValue(const values::Value& value) {
    m_owner.setActiveValue(m_index, convertValue(m_def, value, false));
}

void Field::setAsString(std::string_view text) {
    switch (m_def.type) {
        case values::FieldType::String:
            setValue(std::string(text));
            return;
        case values::FieldType::SmallInt:
        case values::FieldType::Integer:
            if (text.empty()) {
                clear();
            } else {
                setAsInteger(formats::strToInt(text));
            }
            return;
        case values::FieldType::Double:
        case values::FieldType::DateTime:
            if (text.empty()) {
                clear();
            } else if (m_def.type == values::FieldType::Double) {
                setAsFloat(formats::strToFloat(text, formats::formatSettings()));
            } else {
                setAsDateTime(formats::strToDateTime(text, formats::formatSettings()));
            }
            return;
        case values::FieldType::Nested:
            cannotAccess(*this, "String");
    }
}

void Field::setAsInteger(std::int32_t value) {
    if (m_def.type == values::FieldType::Nested)
        cannotAccess(*this, "Integer");
    setValue(value);
}

void Field::setAsFloat(double value) {
    switch (m_def.type) {
        case values::FieldType::SmallInt:
        case values::FieldType::Integer:
            setValue(roundToInt(value));
            return;
        case values::FieldType::Nested:
            cannotAccess(*this, "Float");
        default:
            setValue(value);
            return;
    }
}

void Field::setAsDateTime(formats::DateTime value) {
    switch (m_def.type) {
        case values::FieldType::String:
            setValue(formats::dateTimeToString(value, formats::formatSettings()));
            return;
        case values::FieldType::Nested:
            cannotAccess(*this, "DateTime");
        default:
            setAsFloat(value);
            return;
    }
}

void Field::clear() {
    m_owner.setActiveValue(m_index, std::monostate{});
}

}  // namespace data
