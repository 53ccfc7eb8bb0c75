#include "remote/catalogueprovider.h"

#include "remote/providerconnection.h"

namespace remote {

CatalogueProvider::CatalogueProvider(ProviderConnection& connection, std::string providerName)
    : m_connection(connection), m_providerName(std::move(providerName)) {}

Connection::CallHandle CatalogueProvider::fetch(const values::Params&, Delivered done) {
    return m_connection.getRecords(m_providerName, std::move(done));
}

values::Packet CatalogueProvider::getRecords(const values::Params&) {
    return m_connection.getRecordsAndWait(m_providerName);
}

values::ApplyResult CatalogueProvider::applyUpdates(const values::Packet& delta, int maxErrors) {
    return m_connection.applyUpdatesAndWait(m_providerName, delta, maxErrors);
}

}  // namespace remote
