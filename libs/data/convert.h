#pragma once
// Conversion of values into the type of a field, shared by field setters and packet loading, and
// the display text of a value.

#include <string>
#include <string_view>

#include "values/value.h"

namespace data {

class Field;

// The platform's name of a field type, as type-mismatch messages show it.
const char* fieldTypeName(values::FieldType type);

// Converts value to def's type: strings are cut to the field size (characters, never inside one:
// the text is UTF-8), integral doubles go
// into integer fields, text is parsed for numeric and date fields. A value that does not convert
// raises ConvertError (text, range) or DatabaseError (type mismatch). With nameField the text
// messages also name the field ("'x' is not a valid integer value for field 'F'").
values::Value convertValue(const values::FieldDef& def, const values::Value& value, bool nameField);

// A 16-bit field's range check: "<v> is not a valid value for field '<f>'. The allowed range is
// -32768 to 32767" (ConvertError).
std::int32_t checkSmallInt(const values::FieldDef& def, std::int64_t value);

// Round half to even, as the platform rounds a float into an integer; ConvertError when the
// result does not fit 32 bits.
std::int32_t roundToInt(double value);

// The text a grid shows for value in field.
std::string displayTextOf(const Field& field, const values::Value& value);

}  // namespace data
