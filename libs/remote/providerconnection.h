#pragma once
// The server class that serves the catalogues ("TsmModulo"), reached through a connection: fetches
// a provider's rows with their nested details and applies a delta to a provider.

#include <string>

#include "data/provider.h"
#include "data/value.h"

namespace remote {

class Connection;

class ProviderConnection final {
public:
    explicit ProviderConnection(Connection& connection, std::string serverClassName = "TsmModulo");

    Connection& connection() const { return m_connection; }
    const std::string& serverClassName() const { return m_serverClassName; }
    void setServerClassName(std::string name) { m_serverClassName = std::move(name); }

    // AS_GetRecords: all rows of the provider, with metadata. Raises the connection's errors,
    // wire::RemoteError with the server's message, or wire::Error for an answer of the wrong shape.
    data::Packet getRecords(const std::string& providerName);
    // AS_ApplyUpdates: sends the delta; the result holds the server's error count and the rows it
    // rejected.
    data::ApplyResult applyUpdates(const std::string& providerName, const data::Packet& delta,
                                   int maxErrors);

private:
    Connection& m_connection;
    std::string m_serverClassName;
};

}  // namespace remote
