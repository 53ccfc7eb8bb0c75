#pragma once
// The server class that serves the catalogues ("TsmModulo"), reached through a connection: fetches
// a provider's rows with their nested details and applies a delta to a provider.

#include <exception>
#include <functional>
#include <string>

#include "remote/connection.h"
#include "values/provider.h"
#include "values/value.h"

namespace remote {

class ProviderConnection final {
public:
    explicit ProviderConnection(Connection& connection, std::string serverClassName = "TsmModulo");

    Connection& connection() const { return m_connection; }
    const std::string& serverClassName() const { return m_serverClassName; }
    void setServerClassName(std::string name) { m_serverClassName = std::move(name); }

    // AS_GetRecords: all rows of the provider, with metadata. The failure is one of the
    // connection's, wire::RemoteError with the server's message, or wire::Error for an answer of
    // the wrong shape or of more than kMaxRows rows (the message names the catalogue).
    using Rows = std::function<void(const values::Packet& rows, const std::exception_ptr& failure)>;
    Connection::CallHandle getRecords(const std::string& providerName, Rows done);
    // AS_ApplyUpdates: sends the delta; the result holds the server's error count and the rows it
    // rejected.
    using Applied =
        std::function<void(const values::ApplyResult& result, const std::exception_ptr& failure)>;
    Connection::CallHandle applyUpdates(const std::string& providerName,
                                        const values::Packet& delta, int maxErrors, Applied done);

    // The same, waiting for the end (see Connection::callAndWait): tools and tests only.
    values::Packet getRecordsAndWait(const std::string& providerName);
    values::ApplyResult applyUpdatesAndWait(const std::string& providerName,
                                            const values::Packet& delta, int maxErrors);

private:
    Connection& m_connection;
    std::string m_serverClassName;
};

}  // namespace remote
