#include "remote/providerconnection.h"

#include "remote/connection.h"
#include "wire/codec.h"

namespace remote {

namespace {

[[noreturn]] void badAnswer(const std::string& what) {
    throw wire::Error("Respuesta no válida del protocolo: " + what);
}

}  // namespace

ProviderConnection::ProviderConnection(Connection& connection, std::string serverClassName)
    : m_connection(connection), m_serverClassName(std::move(serverClassName)) {}

data::Packet ProviderConnection::getRecords(const std::string& providerName) {
    // Count -1: every row; Options 1: with the column descriptions.
    const nlohmann::json result =
        m_connection.call(m_serverClassName, "AS_GetRecords", {providerName, "-1", "1"});
    if (result.size() < 2 || !result[1].is_object()) {
        badAnswer("el catálogo " + providerName + " no trae su tabla");
    }
    return wire::decodeTable(result[1]);
}

data::ApplyResult ProviderConnection::applyUpdates(const std::string& providerName,
                                                   const data::Packet& delta, int maxErrors) {
    const std::string body =
        wire::encodeDelta(delta).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const nlohmann::json result = m_connection.call(
        m_serverClassName, "AS_ApplyUpdates", {providerName, std::to_string(maxErrors)}, body);
    if (result.size() < 2 || !result[0].is_number_integer() || !result[1].is_object()) {
        badAnswer("la aplicación de cambios en " + providerName + " no trae su resultado");
    }
    data::ApplyResult out;
    out.errorCount = result[0].get<int>();
    out.rejected = wire::decodeRejected(result[1]);
    return out;
}

}  // namespace remote
