#include "remote/servermethod.h"

#include <cmath>
#include <variant>

#include "remote/connection.h"
#include "wire/codec.h"
#include "wire/methods.h"

namespace remote {

namespace {

std::string segment(const values::Param& p) {
    const values::Value& v = p.value();
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    if (const auto* i = std::get_if<std::int32_t>(&v)) {
        if (p.dataType() == values::ParamType::DateTime) {
            return wire::formatDateTime(*i);
        }
        return std::to_string(*i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        if (p.dataType() == values::ParamType::DateTime) {
            return wire::formatDateTime(*d);
        }
        if (p.dataType() == values::ParamType::Integer && std::trunc(*d) == *d &&
            std::fabs(*d) < 2147483648.0) {
            return std::to_string(static_cast<std::int32_t>(*d));
        }
        return wire::formatDouble(*d);
    }
    return {};
}

bool isInput(const values::Param& p) {
    return p.direction() == values::ParamDirection::Input ||
           p.direction() == values::ParamDirection::InputOutput;
}

}  // namespace

ServerMethod::ServerMethod(Connection& connection) : m_connection(connection) {}

namespace {

// The table a method returned: the return value comes last, after any out parameters.
values::Packet tableOf(const nlohmann::json& result, const std::string& commandText) {
    if (result.empty() || !result.back().is_object()) {
        throw wire::Error("Respuesta no válida del protocolo: " + commandText +
                          " no devolvió una tabla");
    }
    return wire::decodeTable(result.back());
}

}  // namespace

std::pair<std::string, std::string> ServerMethod::target() const {
    const auto dot = m_commandText.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == m_commandText.size()) {
        throw wire::Error("El método de servidor \"" + m_commandText +
                          "\" no tiene la forma Clase.Método");
    }
    return {m_commandText.substr(0, dot), m_commandText.substr(dot + 1)};
}

std::vector<std::string> ServerMethod::segments() const {
    std::vector<std::string> out;
    for (int i = 0; i < m_params.count(); ++i) {
        if (isInput(m_params[i])) {
            out.push_back(segment(m_params[i]));
        }
    }
    return out;
}

Connection::CallHandle ServerMethod::execute(Delivered done) {
    std::pair<std::string, std::string> where;
    try {
        where = target();
    } catch (...) {
        // Reported like any failure, from the event loop.
        auto failure = std::current_exception();
        QMetaObject::invokeMethod(
            &m_connection, [done, failure] { done({}, failure); }, Qt::QueuedConnection);
        return std::make_shared<Connection::Call>();
    }
    return m_connection.call(where.first, where.second, segments(), std::nullopt,
                             [done = std::move(done), command = m_commandText](
                                 const nlohmann::json& result, const std::exception_ptr& failure) {
                                 if (failure) {
                                     done({}, failure);
                                     return;
                                 }
                                 values::Packet table;
                                 try {
                                     table = tableOf(result, command);
                                 } catch (...) {
                                     done({}, std::current_exception());
                                     return;
                                 }
                                 done(table, nullptr);
                             });
}

values::Packet ServerMethod::executeAndWait() {
    const auto [cls, method] = target();
    return tableOf(m_connection.callAndWait(cls, method, segments()), m_commandText);
}

void ServerMethod::declare(const wire::ServerMethodDef& method) {
    m_commandText = method.commandText();
    method.declare(m_params);
}

}  // namespace remote
