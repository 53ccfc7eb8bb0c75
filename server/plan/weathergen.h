#pragma once
// The modelled daily weather of a station, built from its monthly normals: a smooth annual cycle
// that keeps each month's mean, plus a seeded weather generator in the manner of WGEN (Richardson
// 1981, Water Resources Research 17(1):182-190; Richardson and Wright 1984, USDA ARS-8):
// temperature anomalies with day-to-day persistence, wet days by a two-state Markov chain matching
// each month's wet-day count, and gamma-distributed amounts whose mean is the normal's rain per wet
// day. Single years differ as real years do (dry and wet years); a per-month factor calibrated on
// the normals' 30 years keeps their mean on the normal. The same station, year and seed always
// give the same series. These are not observations and are labelled as modelled wherever used.

#include <array>
#include <cstdint>
#include <vector>

#include "server/plan/normals.h"

namespace server {

// Daily values of one year (365 or 366) whose average over each calendar month equals the
// monthly value: a periodic piecewise-linear curve through mid-month anchors solved for that.
std::vector<double> smoothCycle(const std::array<double, 12>& monthly, int year);

struct ModelDay {
    int serial = 0;    // days since 1899-12-30
    int tmax10 = 0;    // tenths of C
    int tmin10 = 0;    // tenths of C
    int precip10 = 0;  // tenths of mm
};

// Generator settings; the bundled database takes them, with their sources, from the seed file
// clima_modelo.csv.
struct GeneratorSettings {
    double persistence = 0.6;  // lag-1 autocorrelation of the temperature anomalies
    double sdTmax = 2.5;       // C
    double sdTmin = 2.0;       // C
    double crossCorrelation = 0.6;
    double wetPersistence = 0.3;  // p11 - p01 of the wet/dry chain
    double wetDayCooling = 1.0;   // C taken off the maximum on a wet day
    // Shape of the gamma distribution of a wet day's amount (the shapes Richardson and Wright
    // 1984 fit are of about 0.5-0.9: most wet days light, a few heavy).
    double gammaShape = 0.75;
    // Per month, the factor on the amounts that calibrates the generator on the normals
    // (calibrateRain); 1 leaves the mean amount at the normal's rain per wet day.
    std::array<double, 12> rainScale{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

std::vector<ModelDay> generateYear(const StationNormals& normals, int year, std::uint64_t seed,
                                   const GeneratorSettings& settings = {});

// The generator's stream of one station and year: adding years changes no existing series.
std::uint64_t yearSeed(std::uint64_t seed, int wmo, int year);

// The per-month factors that make the mean monthly rain of the years [first, last] (their streams
// by yearSeed) equal the normals: the generator is fitted to the normals it reproduces.
std::array<double, 12> calibrateRain(const StationNormals& normals, std::uint64_t seed, int first,
                                     int last, const GeneratorSettings& settings = {});

}  // namespace server
