#pragma once
// The four catalogue providers: which table each one reads, its fields with their types, sizes,
// key and required flags, and its nested detail. The same descriptions drive the reads and the
// writes, so SQL text is only ever built from these constants.

#include <limits>
#include <string>
#include <vector>

#include "server/store/database.h"
#include "values/value.h"

namespace server {

struct ColumnDesc {
    const char* name;
    values::FieldType type;
    int size;  // characters of a String field
    bool required;
    bool key;  // travels as a key flag to the client
    // The values an editor may store in a number column, from what the column means.
    double min = -std::numeric_limits<double>::max();
    double max = std::numeric_limits<double>::max();
    const char* unit = "";  // shown after the range in a refusal
};

struct TableDesc {
    const char* table;
    std::vector<ColumnDesc> columns;    // in field order; columns[0] identifies the row in SQL
    const char* nestedField = nullptr;  // the master's field holding the details
    const TableDesc* child = nullptr;
    const char* parentColumn = nullptr;  // in a detail table: the master's key
    bool parentVisible = false;          // the parent column is also one of columns
    bool editionScoped = false;          // rows belong to one edition (EDICION column)
};

struct ProviderDesc {
    const char* name;
    const TableDesc* master;
};

// The provider of that name (exact, as the client sends it), or nullptr.
const ProviderDesc* findProvider(const std::string& name);
const std::vector<ProviderDesc>& providers();

// The field definitions a table's packet carries (nested field last, with its children).
std::vector<values::FieldDef> fieldDefs(const TableDesc& t);

// Every row of a provider for an edition, nested details inside; count >= 0 keeps that many
// master rows.
values::Packet getRecords(Connection& db, const ProviderDesc& p, const std::string& edition,
                          int count = -1);

// GUID text in registry form: 38 characters, braces, upper-case hexadecimal digits.
bool isGuidText(const std::string& s);

}  // namespace server
