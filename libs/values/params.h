#pragma once
// Named parameters of a dataset, handed to its provider when it opens. Names are looked up without
// regard to ASCII letter case.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "values/value.h"

namespace values {

enum class ParamType { WideString, Integer, Double, DateTime, DataSet };
enum class ParamDirection { Input, Output, InputOutput, Result };

class Param final {
public:
    Param(std::string name, ParamType type, ParamDirection direction, int precision = 0);

    const std::string& name() const { return m_name; }
    ParamType dataType() const { return m_type; }
    ParamDirection direction() const { return m_direction; }
    int precision() const { return m_precision; }

    bool isNull() const { return values::isNull(m_value); }
    const Value& value() const { return m_value; }
    // Wide strings are held as UTF-8 text.
    void setAsString(std::string utf8) { m_value = std::move(utf8); }
    void setAsFloat(double v) { m_value = v; }
    void setAsInteger(std::int32_t v) { m_value = v; }
    void setAsDateTime(formats::DateTime v) { m_value = v; }
    void clear() { m_value = std::monostate{}; }
    std::string asString() const;  // "" when null
    double asFloat() const;        // 0 when null

private:
    std::string m_name;
    ParamType m_type;
    ParamDirection m_direction;
    int m_precision;
    Value m_value;
};

class Params final {
public:
    Param& createParam(ParamType type, std::string name, ParamDirection direction,
                       int precision = 0);
    int count() const { return static_cast<int>(m_items.size()); }
    Param& operator[](int index) { return *m_items.at(static_cast<std::size_t>(index)); }
    const Param& operator[](int index) const {
        return *m_items.at(static_cast<std::size_t>(index));
    }
    Param* findParam(std::string_view name) const;
    // Raises DatabaseError "Parameter '<name>' not found".
    Param& paramByName(std::string_view name) const;
    void clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<Param>> m_items;
};

}  // namespace values
