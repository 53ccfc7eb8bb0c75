#pragma once
// The exceptions of the platform routines, and the base of every error the program raises on
// purpose. An error the program knows carries its code and the texts it quotes, from where it is
// raised: the program shows each code in its own words (one table, TApplication's), never by
// reading the message. The message is the platform's exact English text, for logs and tests.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace formats {

// What went wrong, whatever the words; the texts quoted travel as the error's arguments.
enum class ErrorCode {
    Other,                // no code: the message is shown as it is
    InvalidInteger,       // 'text' is not a valid integer value
    InvalidFloat,         // 'text' is not a valid floating point value
    InvalidDateTime,      // 'text' is not a valid date and time
    InvalidIntegerField,  // 'text' is not a valid integer value for field 'field'
    InvalidFloatField,    // 'text' is not a valid floating point value for field 'field'
    DateEncode,           // Invalid argument to date encode
    TimeEncode,           // Invalid argument to time encode
    ZeroDivide,           // Floating point division by zero
    InvalidOp,            // Invalid floating point operation
    Overflow,             // Floating point overflow
    FieldRequired,        // Field 'field' must have a value
    FieldNotFound,        // Field 'field' not found
    DatasetClosed,        // Cannot perform this operation on a closed dataset
};

// Base of every error the program raises on purpose.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    explicit Exception(const char* message) : std::runtime_error(message) {}
    Exception(ErrorCode code, std::vector<std::string> args, const std::string& message)
        : std::runtime_error(message), m_code(code), m_args(std::move(args)) {}

    ErrorCode code() const { return m_code; }
    // The texts the message quotes, in its order.
    const std::vector<std::string>& args() const { return m_args; }

private:
    ErrorCode m_code = ErrorCode::Other;
    std::vector<std::string> m_args;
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
