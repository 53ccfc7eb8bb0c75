#pragma once
// A dataset's provider that is one catalogue provider of the server ("dspSuelos", ...): opening
// the dataset fetches the whole catalogue, applying its changes sends them to that provider.

#include <string>

#include "data/provider.h"

namespace remote {

class ProviderConnection;

class CatalogueProvider final : public data::Provider {
public:
    CatalogueProvider(ProviderConnection& connection, std::string providerName);

    const std::string& providerName() const { return m_providerName; }

    // The catalogues take no parameters, so the opening dataset's are not sent.
    data::Packet getRecords(const data::Params& params) override;
    data::ApplyResult applyUpdates(const data::Packet& delta, int maxErrors) override;

private:
    ProviderConnection& m_connection;
    std::string m_providerName;
};

}  // namespace remote
