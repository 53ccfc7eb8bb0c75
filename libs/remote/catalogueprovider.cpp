#include "remote/catalogueprovider.h"

#include "remote/providerconnection.h"

namespace remote {

CatalogueProvider::CatalogueProvider(ProviderConnection& connection, std::string providerName)
    : m_connection(connection), m_providerName(std::move(providerName)) {}

Connection::CallHandle CatalogueProvider::fetch(const data::Params&, Delivered done) {
    return m_connection.getRecords(m_providerName, std::move(done));
}

data::Packet CatalogueProvider::getRecords(const data::Params&) {
    return m_connection.getRecordsAndWait(m_providerName);
}

data::ApplyResult CatalogueProvider::applyUpdates(const data::Packet& delta, int maxErrors) {
    return m_connection.applyUpdatesAndWait(m_providerName, delta, maxErrors);
}

}  // namespace remote
