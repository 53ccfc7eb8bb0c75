#include "server/base/csv.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "server/base/paths.h"

namespace server {

CsvRow splitCsvLine(const std::string& line) {
    CsvRow out;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.push_back(std::move(cur));
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    out.push_back(std::move(cur));
    return out;
}

std::vector<CsvRow> readCsvFile(const std::string& path, bool skipComments) {
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in) {
        throw std::runtime_error("No se puede leer " + path);
    }
    std::vector<CsvRow> rows;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
        }
        first = false;
        if (skipComments && (line.empty() || line[0] == '#')) {
            continue;
        }
        rows.push_back(splitCsvLine(line));
    }
    return rows;
}

CsvTable::CsvTable(const std::string& path) : m_path(path) {
    auto rows = readCsvFile(path, true);
    if (rows.empty()) {
        throw std::runtime_error(path + ": archivo vacío");
    }
    m_header = std::move(rows.front());
    rows.erase(rows.begin());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() != m_header.size()) {
            throw std::runtime_error(path + ": la fila " + std::to_string(i + 2) + " tiene " +
                                     std::to_string(rows[i].size()) + " columnas y se esperaban " +
                                     std::to_string(m_header.size()));
        }
    }
    m_rows = std::move(rows);
}

std::size_t CsvTable::column(const std::string& name) const {
    for (std::size_t i = 0; i < m_header.size(); ++i) {
        if (m_header[i] == name) {
            return i;
        }
    }
    throw std::runtime_error(m_path + ": falta la columna " + name);
}

}  // namespace server
