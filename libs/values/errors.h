#pragma once
// The exceptions of the data layer, beside the platform's own. Their messages are shown to the
// user unchanged, so they are the platform's exact texts.

#include "formats/errors.h"

namespace values {

// Dataset errors: "cdsSuelo: Field 'X' not found", "Field 'X' must have a value",
// "Parameter 'x' not found", "cdsSuelo: Cannot perform this operation on a closed dataset".
class DatabaseError : public formats::Exception {
public:
    using formats::Exception::Exception;
};

}  // namespace values
