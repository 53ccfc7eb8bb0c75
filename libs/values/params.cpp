#include "values/params.h"

#include "formats/formats.h"
#include "values/errors.h"
#include "values/textutil.h"

namespace values {

Param::Param(std::string name, ParamType type, ParamDirection direction, int precision)
    : m_name(std::move(name)), m_type(type), m_direction(direction), m_precision(precision) {}

std::string Param::asString() const {
    if (const auto* s = std::get_if<std::string>(&m_value))
        return *s;
    if (const auto* i = std::get_if<std::int32_t>(&m_value))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&m_value)) {
        return m_type == ParamType::DateTime
                   ? formats::dateTimeToString(*d, formats::formatSettings())
                   : formats::formatFloat("", *d);
    }
    return {};
}

double Param::asFloat() const {
    if (const auto* d = std::get_if<double>(&m_value))
        return *d;
    if (const auto* i = std::get_if<std::int32_t>(&m_value))
        return *i;
    if (const auto* s = std::get_if<std::string>(&m_value)) {
        return s->empty() ? 0.0 : formats::strToFloat(*s, formats::formatSettings());
    }
    return 0.0;
}

Param& Params::createParam(ParamType type, std::string name, ParamDirection direction,
                           int precision) {
    m_items.push_back(std::make_unique<Param>(std::move(name), type, direction, precision));
    return *m_items.back();
}

Param* Params::findParam(std::string_view name) const {
    for (const auto& p : m_items) {
        if (sameText(p->name(), name))
            return p.get();
    }
    return nullptr;
}

Param& Params::paramByName(std::string_view name) const {
    if (Param* p = findParam(name))
        return *p;
    throw DatabaseError("Parameter '" + std::string(name) + "' not found");
}

}  // namespace values
