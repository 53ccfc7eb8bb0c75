#pragma once
// The comma-separated files of the seed data and of the WMO normals: RFC 4180 quoting, a UTF-8
// byte-order mark ignored, '#' lines ignored as comments in seed files.

#include <string>
#include <vector>

namespace server {

using CsvRow = std::vector<std::string>;

// Splits one line; quoted fields may hold commas and doubled quotes.
CsvRow splitCsvLine(const std::string& line);

// Reads a whole file. Raises std::runtime_error naming the file when it cannot be read.
std::vector<CsvRow> readCsvFile(const std::string& path, bool skipComments);

// A seed table: the first row names the columns; column(name) finds them.
class CsvTable {
public:
    explicit CsvTable(const std::string& path);
    const std::vector<CsvRow>& rows() const { return m_rows; }
    // Index of a column; raises naming the file when it is missing.
    std::size_t column(const std::string& name) const;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    CsvRow m_header;
    std::vector<CsvRow> m_rows;
};

}  // namespace server
