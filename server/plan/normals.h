#pragma once
// The WMO 1991-2020 climate normals data sheets (CSV) of the bundled stations: the station header
// and the monthly values the weather model is built from.

#include <array>
#include <string>

namespace server {

struct StationNormals {
    int wmo = 0;
    double latitude = 0;               // degrees, south negative
    double longitude = 0;              // degrees, west negative
    double elevation = 0;              // m
    std::array<double, 12> precip{};   // monthly total, mm (parameter 1)
    std::array<double, 12> wetDays{};  // days with precipitation (parameter 2)
    std::array<double, 12> tmax{};     // mean daily maximum, C (parameter 3)
    std::array<double, 12> tmin{};     // mean daily minimum, C (parameter 4)
};

// "24|05|41|N" -> 24.0947; raises std::runtime_error on anything else.
double parseDms(const std::string& text);

// Reads one data sheet. Raises std::runtime_error naming the file and what is missing.
StationNormals readNormals(const std::string& path);

}  // namespace server
