#pragma once
// Observed daily weather in the national weather service's format (Servicio Meteorológico
// Nacional, CLICOM daily files): header lines, then tab-separated rows FECHA PRECIP EVAP TMAX TMIN
// with NULO for a missing value. An import replaces the model for that station.

#include <istream>
#include <string>
#include <vector>

#include "server/store/database.h"

namespace server {

struct ObservedDay {
    int serial = 0;
    std::optional<double> precip, tmax, tmin;
};

struct ObservedFile {
    std::vector<ObservedDay> days;  // in date order
    int discarded = 0;              // values outside physical limits, taken as missing
};

// Reads the rows; raises std::runtime_error naming the line at fault.
ObservedFile parseObservedWeather(std::istream& in);

struct ImportReport {
    int days = 0;
    int firstDay = 0;
    int lastDay = 0;
    int missingValues = 0;
    int discarded = 0;
};

// Replaces the station's daily weather with the file's. Raises std::runtime_error with a Spanish
// message when the station is unknown, the file is malformed or the database cannot be written.
ImportReport importObservedWeather(Connection& db, int station, const std::string& path);

}  // namespace server
