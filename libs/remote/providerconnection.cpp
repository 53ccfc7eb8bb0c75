#include "remote/providerconnection.h"

#include "remote/answer.h"
#include "wire/codec.h"

namespace remote {

namespace {

[[noreturn]] void badAnswer(const std::string& what) {
    throw wire::Error("Respuesta no válida del protocolo: " + what);
}

values::Packet rowsOf(const nlohmann::json& result, const std::string& providerName) {
    if (result.size() < 2 || !result[1].is_object()) {
        badAnswer("el catálogo " + providerName + " no trae su tabla");
    }
    return wire::decodeTable(result[1]);
}

values::ApplyResult appliedOf(const nlohmann::json& result, const std::string& providerName) {
    if (result.size() < 2 || !result[0].is_number_integer() || !result[1].is_object()) {
        badAnswer("la aplicación de cambios en " + providerName + " no trae su resultado");
    }
    values::ApplyResult out;
    out.errorCount = result[0].get<int>();
    out.rejected = wire::decodeRejected(result[1]);
    return out;
}

// A catalogue past the row bound is named, so that the user knows which one.
std::exception_ptr named(std::exception_ptr failure, const std::string& providerName) {
    try {
        std::rethrow_exception(failure);
    } catch (const TooManyRows&) {
        return std::make_exception_ptr(TooManyRows("el catálogo " + providerName + " trae más de " +
                                                   std::to_string(kMaxRows) + " filas"));
    } catch (...) {
        return failure;
    }
}

std::string deltaText(const values::Packet& delta) {
    return wire::encodeDelta(delta).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ProviderConnection::ProviderConnection(Connection& connection, std::string serverClassName)
    : m_connection(connection), m_serverClassName(std::move(serverClassName)) {}

Connection::CallHandle ProviderConnection::getRecords(const std::string& providerName, Rows done) {
    // Count -1: every row; Options 1: with the column descriptions.
    return m_connection.call(m_serverClassName, "AS_GetRecords", {providerName, "-1", "1"},
                             std::nullopt,
                             [providerName, done = std::move(done)](
                                 const nlohmann::json& result, const std::exception_ptr& failure) {
                                 if (failure) {
                                     done({}, named(failure, providerName));
                                     return;
                                 }
                                 values::Packet rows;
                                 try {
                                     rows = rowsOf(result, providerName);
                                 } catch (...) {
                                     done({}, std::current_exception());
                                     return;
                                 }
                                 done(rows, nullptr);
                             });
}

Connection::CallHandle ProviderConnection::applyUpdates(const std::string& providerName,
                                                        const values::Packet& delta, int maxErrors,
                                                        Applied done) {
    return m_connection.call(m_serverClassName, "AS_ApplyUpdates",
                             {providerName, std::to_string(maxErrors)}, deltaText(delta),
                             [providerName, done = std::move(done)](
                                 const nlohmann::json& result, const std::exception_ptr& failure) {
                                 if (failure) {
                                     done({}, failure);
                                     return;
                                 }
                                 values::ApplyResult applied;
                                 try {
                                     applied = appliedOf(result, providerName);
                                 } catch (...) {
                                     done({}, std::current_exception());
                                     return;
                                 }
                                 done(applied, nullptr);
                             });
}

values::Packet ProviderConnection::getRecordsAndWait(const std::string& providerName) {
    try {
        return rowsOf(
            m_connection.callAndWait(m_serverClassName, "AS_GetRecords", {providerName, "-1", "1"}),
            providerName);
    } catch (const TooManyRows&) {
        std::rethrow_exception(named(std::current_exception(), providerName));
    }
}

values::ApplyResult ProviderConnection::applyUpdatesAndWait(const std::string& providerName,
                                                            const values::Packet& delta,
                                                            int maxErrors) {
    return appliedOf(
        m_connection.callAndWait(m_serverClassName, "AS_ApplyUpdates",
                                 {providerName, std::to_string(maxErrors)}, deltaText(delta)),
        providerName);
}

}  // namespace remote
