#pragma once
// What gives a dataset its rows later: a request to the server, answered on the GUI thread. The
// dataset is opened on the rows once they came (data::Dataset::openWith), so nothing waits for
// the server while it works.

#include <exception>
#include <functional>

#include "remote/connection.h"
#include "values/params.h"
#include "values/value.h"

namespace remote {

class AsyncProvider {
public:
    using Delivered =
        std::function<void(const values::Packet& rows, const std::exception_ptr& failure)>;
    virtual ~AsyncProvider() = default;
    // Asks for the rows for these parameters; done runs once, later, unless the request is
    // cancelled through the handle.
    virtual Connection::CallHandle fetch(const values::Params& params, Delivered done) = 0;
};

}  // namespace remote
