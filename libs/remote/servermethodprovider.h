#pragma once
// The rows of a server method for a dataset: the dataset's input parameters are copied, by name,
// into the method's parameters, the method runs, and its rows come back. The rows are read-only.

#include "remote/asyncprovider.h"

namespace remote {

class ServerMethod;

class ServerMethodProvider final : public AsyncProvider {
public:
    explicit ServerMethodProvider(ServerMethod& method);

    ServerMethod& method() const { return m_method; }

    // A dataset parameter the method does not declare raises "Parameter '<name>' not found" here,
    // before anything is sent.
    Connection::CallHandle fetch(const values::Params& params, Delivered done) override;
    // Copies the parameters as fetch() does.
    void copyParams(const values::Params& params);

private:
    ServerMethod& m_method;
};

}  // namespace remote
