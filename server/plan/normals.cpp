#include "server/plan/normals.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "server/base/csv.h"

namespace server {

namespace {

double toDouble(const std::string& s, const std::string& what) {
    double v = 0;
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v);
    if (s.empty() || r.ec != std::errc() || r.ptr != end) {
        throw std::runtime_error(what + ": valor no numérico '" + s + "'");
    }
    return v;
}

}  // namespace

double parseDms(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    if (parts.size() != 4 ||
        (parts[3] != "N" && parts[3] != "S" && parts[3] != "E" && parts[3] != "W")) {
        throw std::runtime_error("coordenada no válida '" + text + "'");
    }
    const double v = toDouble(parts[0], text) + toDouble(parts[1], text) / 60.0 +
                     toDouble(parts[2], text) / 3600.0;
    return parts[3] == "S" || parts[3] == "W" ? -v : v;
}

StationNormals readNormals(const std::string& path) {
    const auto rows = readCsvFile(path, false);
    StationNormals n;
    bool header = false;
    unsigned found = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        if (!r.empty() && r[0] == "WMO_Number" && r.size() > 3 && r[1].rfind("Latitud", 0) == 0 &&
            i + 1 < rows.size()) {
            const auto& v = rows[i + 1];
            n.wmo = static_cast<int>(toDouble(v.at(0), path));
            n.latitude = parseDms(v.at(1));
            n.longitude = parseDms(v.at(2));
            n.elevation = toDouble(v.at(3), path);
            header = true;
            continue;
        }
        // Data lines: WMO number, parameter code, calculation name and code, 12 months, annual.
        if (r.size() < 17 || r[0].empty() || r[0] == "WMO_Number" || r[2] == "NOY") {
            continue;
        }
        std::array<double, 12>* target = nullptr;
        if (r[1] == "1")
            target = &n.precip;
        if (r[1] == "2")
            target = &n.wetDays;
        if (r[1] == "3")
            target = &n.tmax;
        if (r[1] == "4")
            target = &n.tmin;
        if (target == nullptr || (found & (1u << std::stoi(r[1])))) {
            continue;
        }
        for (int m = 0; m < 12; ++m) {
            (*target)[static_cast<std::size_t>(m)] =
                toDouble(r[4 + static_cast<std::size_t>(m)],
                         path + ": parámetro " + r[1] + ", mes " + std::to_string(m + 1));
        }
        found |= 1u << std::stoi(r[1]);
    }
    if (!header) {
        throw std::runtime_error(path + ": falta el encabezado de la estación");
    }
    if (found != 0x1e) {
        throw std::runtime_error(path +
                                 ": faltan parámetros mensuales (precipitación, días con "
                                 "lluvia, temperaturas máxima y mínima)");
    }
    return n;
}

}  // namespace server
