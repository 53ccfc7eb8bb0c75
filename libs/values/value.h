#pragma once
// The plain values that datasets hold and that travel between client and server: field
// definitions, rows and packets (a table with its field definitions). Datasets, the wire codec
// and the server all speak in these.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "formats/formats.h"  // DateTime

namespace values {

// The codes are the wire protocol's DataType numbers.
enum class FieldType : int {
    String = 1,    // UTF-8 text with a maximum size in characters
    SmallInt = 5,  // 16-bit signed
    Integer = 6,   // 32-bit signed
    Double = 7,
    DateTime = 11,
    Nested = 23,  // the detail rows of a master row
};

struct Packet;

// One cell. SmallInt and Integer hold std::int32_t; Double and DateTime hold double; String holds
// UTF-8 text; Nested holds the detail packet (never null for a nested cell of a row that exists:
// an empty packet has no rows). std::monostate is null.
using Value =
    std::variant<std::monostate, std::int32_t, double, std::string, std::shared_ptr<Packet>>;

inline bool isNull(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

struct FieldDef {
    std::string name;
    FieldType type = FieldType::String;
    int size = 0;             // maximum characters of a String field; 0 for the other types
    bool required = false;    // must not be null when a row is posted
    bool key = false;         // identifies the row when changes are applied
    bool calculated = false;  // computed by the dataset's calc-fields handler; never stored or sent
    std::string displayLabel;        // caption; empty means "use the name"
    std::string displayFormat;       // number format such as "#,##0.00"; empty means plain
    std::vector<FieldDef> children;  // the detail fields of a Nested field
};

// Change state of a row in a delta; the numbers are the wire protocol's RowState values.
enum class RowState : int { Unmodified = 0, Inserted = 1, Deleted = 2, Modified = 4 };

struct Row {
    std::vector<Value> values;  // one per stored (non-calculated) field, in field order
    RowState state = RowState::Unmodified;
    std::vector<Value> original;  // the values before a modification (Modified rows of a delta)
};

struct Packet {
    std::vector<FieldDef> fields;  // stored fields only; calculated fields never travel
    std::vector<Row> rows;
};

}  // namespace values
