#pragma once
// What the plan, balance and scenario tests start from: a copy of the bundled database of their
// own, a connection to it and the crop type they plan, and the message a failing call gives.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "server/store/database.h"
#include "support.h"

namespace testsupport {

class PlanStore : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<server::Database> db = std::make_unique<server::Database>(copyOfBundledDb(dir));
    server::Database::Lease conn = db->acquire();
    std::string maize = typeId(*conn, "Grano ciclo intermedio", "Gravedad", "ToveGranos");
};

// What `f` throws, or "(no error)" when it returns.
inline std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace testsupport
