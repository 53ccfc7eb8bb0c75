#include "remote/catalogueprovider.h"

#include "remote/providerconnection.h"

namespace remote {

CatalogueProvider::CatalogueProvider(ProviderConnection& connection, std::string providerName)
    : m_connection(connection), m_providerName(std::move(providerName)) {}

data::Packet CatalogueProvider::getRecords(const data::Params&) {
    return m_connection.getRecords(m_providerName);
}

data::ApplyResult CatalogueProvider::applyUpdates(const data::Packet& delta, int maxErrors) {
    return m_connection.applyUpdates(m_providerName, delta, maxErrors);
}

}  // namespace remote
