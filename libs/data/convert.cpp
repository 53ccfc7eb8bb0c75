#include "data/convert.h"

#include <cmath>
#include <limits>

#include "data/field.h"
#include "formats/formats.h"
#include "text/utf8.h"
#include "values/errors.h"

namespace data {

const char* fieldTypeName(values::FieldType type) {
    switch (type) {
        case values::FieldType::String:
            return "String";
        case values::FieldType::SmallInt:
            return "SmallInt";
        case values::FieldType::Integer:
            return "Integer";
        case values::FieldType::Double:
            return "Float";
        case values::FieldType::DateTime:
            return "DateTime";
        case values::FieldType::Nested:
            return "DataSet";
    }
    return "Unknown";
}

namespace {

const char* valueTypeName(const values::Value& v) {
    switch (v.index()) {
        case 1:
            return "Integer";
        case 2:
            return "Float";
        case 3:
            return "String";
        case 4:
            return "DataSet";
        default:
            return "Null";
    }
}

[[noreturn]] void mismatch(const values::FieldDef& def, const values::Value& v) {
    throw values::DatabaseError("Type mismatch for field '" + def.name + "', expecting: " +
                                fieldTypeName(def.type) + " actual: " + valueTypeName(v));
}

std::string forField(const values::FieldDef& def, bool nameField) {
    return nameField ? " for field '" + def.name + "'" : std::string();
}

// A value that is not an integer, named with its field when nameField.
[[noreturn]] void notAnInteger(const std::string& text, const values::FieldDef& def,
                               bool nameField) {
    const std::string message = "'" + text + "' is not a valid integer value";
    if (nameField) {
        throw formats::ConvertError(formats::ErrorCode::InvalidIntegerField, {text, def.name},
                                    message + forField(def, true));
    }
    throw formats::ConvertError(formats::ErrorCode::InvalidInteger, {text}, message);
}

// A conversion's error with the field named after it, its code following.
[[noreturn]] void forTheField(const formats::ConvertError& e, const values::FieldDef& def,
                              bool nameField) {
    if (!nameField)
        throw e;
    formats::ErrorCode code = formats::ErrorCode::Other;
    std::vector<std::string> args = e.args();
    if (e.code() == formats::ErrorCode::InvalidInteger)
        code = formats::ErrorCode::InvalidIntegerField;
    else if (e.code() == formats::ErrorCode::InvalidFloat)
        code = formats::ErrorCode::InvalidFloatField;
    if (code == formats::ErrorCode::Other)
        args.clear();
    else
        args.push_back(def.name);
    throw formats::ConvertError(code, std::move(args), e.what() + forField(def, true));
}

std::string cut(std::string text, int size) {
    if (size > 0)
        text.resize(text::utf8PrefixBytes(text, static_cast<std::size_t>(size)));
    return text;
}

values::Value toInteger(const values::FieldDef& def, const values::Value& v, bool nameField) {
    std::int64_t n = 0;
    if (const auto* i = std::get_if<std::int32_t>(&v)) {
        n = *i;
    } else if (const auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > 2147483648.0) {
            notAnInteger(formats::formatFloat("", *d), def, nameField);
        }
        n = static_cast<std::int64_t>(*d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty())
            return std::monostate{};
        try {
            n = formats::strToInt(*s);
        } catch (const formats::ConvertError& e) {
            forTheField(e, def, nameField);
        }
    } else {
        mismatch(def, v);
    }
    if (def.type == values::FieldType::SmallInt)
        return checkSmallInt(def, n);
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max()) {
        notAnInteger(std::to_string(n), def, nameField);
    }
    return static_cast<std::int32_t>(n);
}

values::Value toFloat(const values::FieldDef& def, const values::Value& v, bool nameField) {
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty())
            return std::monostate{};
        try {
            return def.type == values::FieldType::DateTime
                       ? formats::strToDateTime(*s, formats::formatSettings())
                       : formats::strToFloat(*s, formats::formatSettings());
        } catch (const formats::ConvertError& e) {
            forTheField(e, def, nameField);
        }
    }
    mismatch(def, v);
}

values::Value toText(const values::FieldDef& def, const values::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v))
        return cut(*s, def.size);
    if (const auto* i = std::get_if<std::int32_t>(&v))
        return cut(std::to_string(*i), def.size);
    if (const auto* d = std::get_if<double>(&v))
        return cut(formats::formatFloat("", *d), def.size);
    mismatch(def, v);
}

}  // namespace

std::int32_t checkSmallInt(const values::FieldDef& def, std::int64_t value) {
    if (value < -32768 || value > 32767) {
        throw formats::ConvertError(std::to_string(value) + " is not a valid value for field '" +
                                    def.name + "'. The allowed range is -32768 to 32767");
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t roundToInt(double value) {
    const double r = std::nearbyint(value);
    if (!std::isfinite(r) || r < -2147483648.0 || r > 2147483647.0) {
        const std::string text = formats::formatFloat("", value);
        throw formats::ConvertError(formats::ErrorCode::InvalidInteger, {text},
                                    "'" + text + "' is not a valid integer value");
    }
    return static_cast<std::int32_t>(r);
}

values::Value convertValue(const values::FieldDef& def, const values::Value& value,
                           bool nameField) {
    if (isNull(value))
        return value;
    switch (def.type) {
        case values::FieldType::String:
            return toText(def, value);
        case values::FieldType::SmallInt:
        case values::FieldType::Integer:
            return toInteger(def, value, nameField);
        case values::FieldType::Double:
        case values::FieldType::DateTime:
            return toFloat(def, value, nameField);
        case values::FieldType::Nested:
            if (std::holds_alternative<std::shared_ptr<values::Packet>>(value))
                return value;
            mismatch(def, value);
    }
    mismatch(def, value);
}

std::string displayTextOf(const Field& field, const values::Value& value) {
    if (isNull(value))
        return {};
    const std::string& format = field.displayFormat();
    switch (field.dataType()) {
        case values::FieldType::String:
            if (const auto* s = std::get_if<std::string>(&value))
                return *s;
            break;
        case values::FieldType::SmallInt:
        case values::FieldType::Integer:
            if (const auto* i = std::get_if<std::int32_t>(&value)) {
                return format.empty() ? std::to_string(*i) : formats::formatFloat(format, *i);
            }
            break;
        case values::FieldType::Double:
            if (const auto* d = std::get_if<double>(&value))
                return formats::formatFloat(format, *d);
            break;
        case values::FieldType::DateTime:
            if (const auto* d = std::get_if<double>(&value)) {
                return formats::dateTimeToString(*d, formats::formatSettings());
            }
            break;
        case values::FieldType::Nested:
            return "(DATASET)";
    }
    return {};
}

}  // namespace data
