#pragma once
// The failures a request can end in, by the HTTP status they answer with. Messages are Spanish and
// reach the user unchanged.

#include <stdexcept>

namespace server {

// 400: the request cannot be parsed or its parameters do not convert.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 404: unknown class, method, provider or path.
class NotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 500: the method ran and refused or failed (unknown crop type, missing weather, ...).
class MethodError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace server
