#pragma once
// The columns of the tables the server builds itself (a plan, its balance, the scenario
// catalogue): every one is required, as the client's tables expect.

#include "values/value.h"

namespace server {

inline values::FieldDef requiredField(const char* name, values::FieldType type, int size = 0) {
    values::FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.required = true;
    return f;
}

}  // namespace server
