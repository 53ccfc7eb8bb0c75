#include "remote/servermethodprovider.h"

#include <variant>

#include "remote/servermethod.h"

namespace remote {

namespace {

void copyValue(const values::Param& from, values::Param& to) {
    const values::Value& v = from.value();
    if (const auto* s = std::get_if<std::string>(&v)) {
        to.setAsString(*s);
    } else if (const auto* i = std::get_if<std::int32_t>(&v)) {
        to.setAsInteger(*i);
    } else if (const auto* d = std::get_if<double>(&v)) {
        if (from.dataType() == values::ParamType::DateTime ||
            to.dataType() == values::ParamType::DateTime) {
            to.setAsDateTime(*d);
        } else {
            to.setAsFloat(*d);
        }
    } else {
        to.clear();
    }
}

}  // namespace

ServerMethodProvider::ServerMethodProvider(ServerMethod& method) : m_method(method) {}

void ServerMethodProvider::copyParams(const values::Params& params) {
    for (int i = 0; i < params.count(); ++i) {
        const values::Param& p = params[i];
        if (p.direction() == values::ParamDirection::Input ||
            p.direction() == values::ParamDirection::InputOutput) {
            copyValue(p, m_method.params().paramByName(p.name()));
        }
    }
}

Connection::CallHandle ServerMethodProvider::fetch(const values::Params& params, Delivered done) {
    copyParams(params);
    return m_method.execute(std::move(done));
}

}  // namespace remote
