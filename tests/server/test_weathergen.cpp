#include "server/plan/weathergen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/base/calendar.h"
#include "server/plan/normals.h"

namespace {

using namespace server;

std::string normalsFile(const char* name) {
    const char* src = std::getenv("TOVENAL_SOURCE_DIR");
    return std::string(src != nullptr ? src : ".") + "/server/seed/normales/" + name;
}

TEST(Normals, ReadsHeaderAndMonthlyValues) {
    const StationNormals n = readNormals(normalsFile("Durango_76423.csv"));
    EXPECT_EQ(n.wmo, 76423);
    EXPECT_NEAR(n.latitude, 24 + 5 / 60.0 + 41 / 3600.0, 1e-9);
    EXPECT_NEAR(n.longitude, -(104 + 35 / 60.0 + 59 / 3600.0), 1e-9);
    EXPECT_EQ(n.elevation, 1872);
    EXPECT_EQ(n.precip[6], 97.1);
    EXPECT_EQ(n.wetDays[0], 2.5);
    EXPECT_EQ(n.tmax[5], 36.6);
    EXPECT_EQ(n.tmin[11], -2.9);
    EXPECT_THROW(parseDms("24|05|N"), std::runtime_error);
    EXPECT_THROW(readNormals(normalsFile("no-such-station.csv")), std::runtime_error);
}

TEST(SmoothCycle, KeepsEveryMonthsMeanAndIsContinuous) {
    const StationNormals n = readNormals(normalsFile("Chihuahua_76225.csv"));
    for (const int year : {2023, 2024}) {
        const auto daily = smoothCycle(n.tmax, year);
        ASSERT_EQ(daily.size(), isLeap(year) ? 366u : 365u);
        int at = 0;
        for (int m = 1; m <= 12; ++m) {
            double sum = 0;
            for (int d = 0; d < monthDays(year, m); ++d) {
                sum += daily[static_cast<std::size_t>(at + d)];
            }
            EXPECT_NEAR(sum / monthDays(year, m), n.tmax[static_cast<std::size_t>(m - 1)], 1e-9);
            at += monthDays(year, m);
        }
        for (std::size_t i = 1; i < daily.size(); ++i) {
            EXPECT_LT(std::abs(daily[i] - daily[i - 1]), 0.5) << "jump at day " << i;
        }
        EXPECT_LT(std::abs(daily.back() - daily.front()), 0.5);  // the year wraps smoothly
    }
}

TEST(WeatherGenerator, ThirtyYearMeansAreTheNormals) {
    const StationNormals n = readNormals(normalsFile("Morelia_76665.csv"));
    constexpr std::uint64_t seed = 20250101;
    GeneratorSettings g;
    g.rainScale = calibrateRain(n, seed, 1991, 2020, g);
    std::array<double, 12> rain{}, wet{}, tmax{}, tmin{};
    constexpr int kYears = 30;
    for (int y = 1991; y < 1991 + kYears; ++y) {
        for (const auto& d : generateYear(n, y, yearSeed(seed, n.wmo, y), g)) {
            const auto m = static_cast<std::size_t>(civilFromSerial(d.serial).month - 1);
            rain[m] += d.precip10 / 10.0;
            wet[m] += d.precip10 > 0 ? 1 : 0;
            tmax[m] += d.tmax10 / 10.0 / monthDays(y, static_cast<int>(m) + 1);
            tmin[m] += d.tmin10 / 10.0 / monthDays(y, static_cast<int>(m) + 1);
            ASSERT_GE(d.tmax10, d.tmin10);
        }
    }
    for (std::size_t m = 0; m < 12; ++m) {
        // Calibrated: the mean month is the normal, to the tenths the days are rounded to.
        EXPECT_NEAR(rain[m] / kYears, n.precip[m], 0.01 * n.precip[m] + 0.2) << "month " << m + 1;
        EXPECT_NEAR(wet[m] / kYears, n.wetDays[m], 1.5 + 0.1 * n.wetDays[m]) << "month " << m + 1;
        EXPECT_NEAR(tmax[m] / kYears, n.tmax[m], 0.6) << "month " << m + 1;
        EXPECT_NEAR(tmin[m] / kYears, n.tmin[m], 0.6) << "month " << m + 1;
    }
}

// Every bundled station as the database builds it: the annual rain of the modelled years
// 1991-2020 averages within 5 % of the normal, and single years vary (a coefficient of variation
// above 0.1; observed Mexican series run at about 0.15-0.35).
TEST(WeatherGenerator, ModelledYearsVaryAroundTheNormalAtEveryStation) {
    const char* src = std::getenv("TOVENAL_SOURCE_DIR");
    const auto dir = std::filesystem::path(src != nullptr ? src : ".") / "server/seed/normales";
    constexpr std::uint64_t seed = 20250101;  // the seed's SEMILLA
    int stations = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".csv") {
            continue;
        }
        const StationNormals n = readNormals(entry.path().string());
        GeneratorSettings g;
        g.rainScale = calibrateRain(n, seed, 1991, 2020, g);
        double normal = 0;
        for (const double p : n.precip) {
            normal += p;
        }
        std::vector<double> years;
        for (int y = 1991; y <= 2020; ++y) {
            double total = 0;
            for (const auto& d : generateYear(n, y, yearSeed(seed, n.wmo, y), g)) {
                total += d.precip10 / 10.0;
            }
            years.push_back(total);
        }
        double mean = 0, var = 0;
        for (const double t : years) {
            mean += t / years.size();
        }
        for (const double t : years) {
            var += (t - mean) * (t - mean) / (years.size() - 1);
        }
        const double cv = std::sqrt(var) / mean;
        EXPECT_NEAR(mean, normal, 0.05 * normal) << entry.path().filename();
        EXPECT_GT(cv, 0.1) << entry.path().filename();
        ++stations;
    }
    EXPECT_EQ(stations, 19);
}

TEST(WeatherGenerator, SameSeedSameSeriesOtherSeedOtherSeries) {
    const StationNormals n = readNormals(normalsFile("Toluca_76675.csv"));
    const auto a = generateYear(n, 2020, 99);
    const auto b = generateYear(n, 2020, 99);
    const auto c = generateYear(n, 2020, 100);
    ASSERT_EQ(a.size(), 366u);
    int differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].tmax10, b[i].tmax10);
        EXPECT_EQ(a[i].precip10, b[i].precip10);
        differ += a[i].tmax10 != c[i].tmax10 ? 1 : 0;
    }
    EXPECT_GT(differ, 300);
    // Day-to-day persistence: consecutive anomalies are correlated.
    const auto cycle = smoothCycle(n.tmin, 2020);
    double sxy = 0, sxx = 0;
    for (std::size_t i = 1; i < a.size(); ++i) {
        const double x0 = a[i - 1].tmin10 / 10.0 - cycle[i - 1];
        const double x1 = a[i].tmin10 / 10.0 - cycle[i];
        sxy += x0 * x1;
        sxx += x0 * x0;
    }
    EXPECT_GT(sxy / sxx, 0.4);
}

}  // namespace
