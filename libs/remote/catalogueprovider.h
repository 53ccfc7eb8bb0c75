#pragma once
// One catalogue provider of the server ("dspSuelos", ...) for a dataset: fetch() gives the whole
// catalogue later, for the dataset to be opened on; applying a dataset's changes sends them to
// that provider.
//
// As a values::Provider (what a dataset's open() and applyUpdates() call, synchronously) it waits
// for the server in an event loop of its own. The program loads every catalogue through fetch();
// only a dataset's applyUpdates still goes that way (after a deletion), and no window of the
// program deletes a catalogue row.

#include <string>

#include "remote/asyncprovider.h"
#include "values/provider.h"

namespace remote {

class ProviderConnection;

class CatalogueProvider final : public values::Provider, public AsyncProvider {
public:
    CatalogueProvider(ProviderConnection& connection, std::string providerName);

    const std::string& providerName() const { return m_providerName; }

    // The catalogues take no parameters, so the opening dataset's are not sent.
    Connection::CallHandle fetch(const values::Params& params, Delivered done) override;
    values::Packet getRecords(const values::Params& params) override;
    values::ApplyResult applyUpdates(const values::Packet& delta, int maxErrors) override;

private:
    ProviderConnection& m_connection;
    std::string m_providerName;
};

}  // namespace remote
