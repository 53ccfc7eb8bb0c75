#pragma once
// The exceptions of the platform routines, and the base of every error the program raises on
// purpose. Their messages are shown to the user unchanged, so they are the platform's exact texts.

#include <stdexcept>
#include <string>

namespace formats {

// Base of every error the program raises on purpose.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "'abc' is not a valid integer value", "Invalid argument to date encode".
class ConvertError : public Exception {
public:
    using Exception::Exception;
};

// "Floating point division by zero" (x/0) and "Invalid floating point operation" (0/0).
class MathError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace formats
