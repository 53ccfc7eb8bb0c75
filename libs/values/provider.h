#pragma once
// Where a master dataset's rows come from and where its changes go: the server's catalogue
// providers, the plan request's server method, or an in-memory provider in tests.

#include <string>
#include <vector>

#include "values/params.h"
#include "values/value.h"

namespace values {

// One change the provider refused. path locates the row in the delta packet that was sent:
// {i} is root row i; {i, f, j} is row j of the nested packet in field f of root row i, and so on
// for deeper nesting.
struct RejectedRow {
    std::vector<int> path;
    RowState kind = RowState::Modified;
    std::string message;   // UTF-8, shown to the user unchanged
    bool skipped = false;  // the provider skipped the row (rather than stopping at it)
};

struct ApplyResult {
    int errorCount = 0;
    std::vector<RejectedRow> rejected;
};

class Provider {
public:
    virtual ~Provider() = default;
    // All rows, nested details inside their master rows, with the field definitions. Input
    // parameters of the opening dataset are passed in.
    virtual Packet getRecords(const Params& params) = 0;
    // Applies a delta (rows carry their RowState; Modified rows carry their original values).
    // maxErrors 0 means stop and apply nothing at the first error; -1 means apply what can be.
    virtual ApplyResult applyUpdates(const Packet& delta, int maxErrors) = 0;
};

}  // namespace values
