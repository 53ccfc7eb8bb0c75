#include "server/builder/smnimport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <stdexcept>

#include "server/base/calendar.h"
#include "server/base/paths.h"

namespace server {

namespace {

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (const char c : line) {
        if (c == '\t' || c == ' ' || c == '\r') {
            if (!cur.empty()) {
                out.push_back(std::move(cur));
                cur.clear();
            }
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) {
        out.push_back(std::move(cur));
    }
    return out;
}

bool digits(const std::string& s, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    return true;
}

// yyyy-mm-dd or dd/mm/yyyy; nothing when the text is no date at all.
std::optional<CivilDate> date(const std::string& s) {
    if (s.size() == 10 && s[4] == '-' && s[7] == '-' && digits(s, 0, 4) && digits(s, 5, 2) &&
        digits(s, 8, 2)) {
        return CivilDate{std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)),
                         std::stoi(s.substr(8, 2))};
    }
    if (s.size() == 10 && s[2] == '/' && s[5] == '/' && digits(s, 0, 2) && digits(s, 3, 2) &&
        digits(s, 6, 4)) {
        return CivilDate{std::stoi(s.substr(6, 4)), std::stoi(s.substr(3, 2)),
                         std::stoi(s.substr(0, 2))};
    }
    return std::nullopt;
}

std::optional<double> value(const std::string& s, int line, const char* what) {
    std::string up;
    for (const char c : s) {
        up += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    if (up == "NULO") {
        return std::nullopt;
    }
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) {
        throw std::runtime_error("línea " + std::to_string(line) + ": " + what + " '" +
                                 s.substr(0, 20) + "' no es un número ni NULO");
    }
    return v;
}

}  // namespace

ObservedFile parseObservedWeather(std::istream& in) {
    ObservedFile out;
    std::string text;
    std::set<int> seen;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        const auto f = fields(text);
        if (f.empty() || !date(f[0])) {
            continue;  // station header and column titles
        }
        const CivilDate d = *date(f[0]);
        if (!validDate(d.year, d.month, d.day) || d.year < 1900 || d.year > 2100) {
            throw std::runtime_error("línea " + std::to_string(line) + ": fecha no válida " + f[0]);
        }
        if (f.size() != 5) {
            throw std::runtime_error("línea " + std::to_string(line) +
                                     ": se esperaban 5 columnas (FECHA PRECIP EVAP TMAX TMIN)");
        }
        ObservedDay day;
        day.serial = serialFromCivil(d.year, d.month, d.day);
        if (!seen.insert(day.serial).second) {
            throw std::runtime_error("línea " + std::to_string(line) + ": fecha repetida " + f[0]);
        }
        day.precip = value(f[1], line, "PRECIP");
        value(f[2], line, "EVAP");  // checked, not used
        day.tmax = value(f[3], line, "TMAX");
        day.tmin = value(f[4], line, "TMIN");
        // Values no station can observe are typing errors of the record: taken as missing.
        if (day.precip && (*day.precip < 0 || *day.precip > 1000)) {
            day.precip.reset();
            ++out.discarded;
        }
        for (auto* t : {&day.tmax, &day.tmin}) {
            if (*t && (**t < -50 || **t > 60)) {
                t->reset();
                ++out.discarded;
            }
        }
        if (day.tmax && day.tmin && *day.tmax < *day.tmin) {
            day.tmax.reset();
            day.tmin.reset();
            out.discarded += 2;
        }
        out.days.push_back(day);
    }
    if (out.days.empty()) {
        throw std::runtime_error("el archivo no tiene filas de datos FECHA PRECIP EVAP TMAX TMIN");
    }
    std::sort(out.days.begin(), out.days.end(),
              [](const ObservedDay& a, const ObservedDay& b) { return a.serial < b.serial; });
    return out;
}

ImportReport importObservedWeather(Connection& db, int station, const std::string& path) {
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in) {
        throw std::runtime_error("No se puede leer el archivo " + path);
    }
    ObservedFile file;
    try {
        file = parseObservedWeather(in);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ", " + e.what());
    }
    auto st = db.prepare("SELECT 1 FROM ESTACION WHERE ID_ESTACION = ?");
    st.bind(1, station);
    if (!st.step()) {
        throw std::runtime_error("No existe la estación " + std::to_string(station));
    }
    ImportReport report;
    Transaction tx(db);
    db.prepare("DELETE FROM CLIMA WHERE ID_ESTACION = ?").bind(1, station).run();
    auto ins = db.prepare(
        "INSERT INTO CLIMA (ID_ESTACION, FECHA, TMAX10, TMIN10, PRECIP10, MODELADO) "
        "VALUES (?, ?, ?, ?, ?, 0)");
    auto put = [&](int index, const std::optional<double>& v) {
        if (v) {
            ins.bind(index, static_cast<std::int64_t>(std::lround(*v * 10.0)));
        } else {
            ins.bindNull(index);
            ++report.missingValues;
        }
    };
    for (const auto& d : file.days) {
        ins.bind(1, station).bind(2, d.serial);
        put(3, d.tmax);
        put(4, d.tmin);
        put(5, d.precip);
        ins.run();
        ins.reset();
    }
    const auto slash = path.find_last_of('/');
    db.prepare("UPDATE ESTACION SET ORIGEN = 'observado', FUENTE = ? WHERE ID_ESTACION = ?")
        .bind(1, "Observaciones diarias importadas de " +
                     (slash == std::string::npos ? path : path.substr(slash + 1)))
        .bind(2, station)
        .run();
    tx.commit();
    report.days = static_cast<int>(file.days.size());
    report.firstDay = file.days.front().serial;
    report.lastDay = file.days.back().serial;
    report.discarded = file.discarded;
    return report;
}

}  // namespace server
