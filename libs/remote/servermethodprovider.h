#pragma once
// A dataset's provider that runs a server method: opening the dataset copies its input parameters,
// by name, into the method's parameters, executes the method and gives its rows. The rows are
// read-only: applying changes raises.

#include "data/provider.h"

namespace remote {

class ServerMethod;

class ServerMethodProvider final : public data::Provider {
public:
    explicit ServerMethodProvider(ServerMethod& method);

    ServerMethod& method() const { return m_method; }

    // A dataset parameter the method does not declare raises "Parameter '<name>' not found".
    data::Packet getRecords(const data::Params& params) override;
    data::ApplyResult applyUpdates(const data::Packet& delta, int maxErrors) override;

private:
    ServerMethod& m_method;
};

}  // namespace remote
