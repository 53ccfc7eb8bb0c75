#include "server/plan/weathergen.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

#include "server/base/calendar.h"

namespace server {

namespace {

using Matrix = std::array<std::array<double, 12>, 12>;

// Gaussian elimination with partial pivoting on a 12x12 system.
std::array<double, 12> solve(Matrix a, std::array<double, 12> b) {
    for (std::size_t col = 0; col < 12; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < 12; ++r) {
            if (std::abs(a[r][col]) > std::abs(a[pivot][col])) {
                pivot = r;
            }
        }
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        if (std::abs(a[col][col]) < 1e-12) {
            throw std::runtime_error("sistema singular al ajustar el ciclo anual");
        }
        for (std::size_t r = 0; r < 12; ++r) {
            if (r == col) {
                continue;
            }
            const double f = a[r][col] / a[col][col];
            for (std::size_t c = col; c < 12; ++c) {
                a[r][c] -= f * a[col][c];
            }
            b[r] -= f * b[col];
        }
    }
    std::array<double, 12> x{};
    for (std::size_t i = 0; i < 12; ++i) {
        x[i] = b[i] / a[i][i];
    }
    return x;
}

struct YearShape {
    int days = 365;
    std::array<int, 12> start{};
    std::array<int, 12> length{};
    std::array<double, 12> mid{};
};

YearShape shapeOf(int year) {
    YearShape s;
    s.days = isLeap(year) ? 366 : 365;
    int at = 0;
    for (int m = 0; m < 12; ++m) {
        const auto i = static_cast<std::size_t>(m);
        s.start[i] = at;
        s.length[i] = monthDays(year, m + 1);
        s.mid[i] = at + (s.length[i] - 1) / 2.0;
        at += s.length[i];
    }
    return s;
}

// The periodic piecewise-linear curve through the anchors, at day index t.
double curve(const YearShape& s, const std::array<double, 12>& anchors, int t) {
    for (int k = -1; k < 12; ++k) {
        const std::size_t a = static_cast<std::size_t>((k + 12) % 12);
        const std::size_t b = static_cast<std::size_t>((k + 1) % 12);
        const double ta = k < 0 ? s.mid[11] - s.days : s.mid[a];
        const double tb = k == 11 ? s.mid[0] + s.days : s.mid[b];
        if (t >= ta && t < tb) {
            return anchors[a] + (anchors[b] - anchors[a]) * (t - ta) / (tb - ta);
        }
    }
    return anchors[0];
}

std::array<double, 12> monthMeans(const YearShape& s, const std::array<double, 12>& anchors) {
    std::array<double, 12> out{};
    for (std::size_t m = 0; m < 12; ++m) {
        double sum = 0;
        for (int t = s.start[m]; t < s.start[m] + s.length[m]; ++t) {
            sum += curve(s, anchors, t);
        }
        out[m] = sum / s.length[m];
    }
    return out;
}

// Uniform in (0, 1) from the generator's raw bits, so the series is the same with any standard
// library.
double uniform(std::mt19937_64& rng) {
    return (static_cast<double>(rng() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

double normal(std::mt19937_64& rng) {
    const double u1 = uniform(rng);
    const double u2 = uniform(rng);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// Gamma(shape, 1) by Marsaglia and Tsang (2000, ACM TOMS 26:363-372), with the boost
// U^(1/shape) for shapes below 1; from the generator's own uniforms and normals.
double gamma(std::mt19937_64& rng, double shape) {
    if (shape < 1.0) {
        return gamma(rng, shape + 1.0) * std::pow(uniform(rng), 1.0 / shape);
    }
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
        const double z = normal(rng);
        const double v = std::pow(1.0 + c * z, 3);
        if (v > 0 && std::log(uniform(rng)) < 0.5 * z * z + d - d * v + d * std::log(v)) {
            return d * v;
        }
    }
}

}  // namespace

std::vector<double> smoothCycle(const std::array<double, 12>& monthly, int year) {
    const YearShape s = shapeOf(year);
    Matrix a{};
    for (std::size_t j = 0; j < 12; ++j) {
        std::array<double, 12> unit{};
        unit[j] = 1.0;
        const auto means = monthMeans(s, unit);
        for (std::size_t k = 0; k < 12; ++k) {
            a[k][j] = means[k];
        }
    }
    const auto anchors = solve(a, monthly);
    std::vector<double> out(static_cast<std::size_t>(s.days));
    for (int t = 0; t < s.days; ++t) {
        out[static_cast<std::size_t>(t)] = curve(s, anchors, t);
    }
    return out;
}

std::vector<ModelDay> generateYear(const StationNormals& n, int year, std::uint64_t seed,
                                   const GeneratorSettings& g) {
    const YearShape s = shapeOf(year);
    std::mt19937_64 rng(seed);
    const auto tmax = smoothCycle(n.tmax, year);
    const auto tmin = smoothCycle(n.tmin, year);
    const auto days = static_cast<std::size_t>(s.days);

    std::vector<double> wetShare(days);
    std::vector<double> meanAmount(days);  // mm per wet day
    for (std::size_t m = 0; m < 12; ++m) {
        const double pi = std::clamp(n.wetDays[m] / s.length[m], 0.0, 0.95);
        const double mean =
            n.wetDays[m] > 0 ? std::max(0.0, n.precip[m]) / n.wetDays[m] * g.rainScale[m] : 0.0;
        for (int t = s.start[m]; t < s.start[m] + s.length[m]; ++t) {
            wetShare[static_cast<std::size_t>(t)] = pi;
            meanAmount[static_cast<std::size_t>(t)] = mean;
        }
    }
    // Two-state Markov chain: p01 = pi (1 - r), p11 = p01 + r keeps the wet share at pi. A wet
    // day's amount is gamma-distributed with the month's mean amount.
    std::vector<int> rain(days, 0);
    bool state = uniform(rng) < wetShare[0];
    for (std::size_t t = 0; t < days; ++t) {
        const double pi = wetShare[t];
        const double p01 = pi * (1.0 - g.wetPersistence);
        state = uniform(rng) < (state ? p01 + g.wetPersistence : p01);
        if (state && pi > 0) {
            const double mm = meanAmount[t] * gamma(rng, g.gammaShape) / g.gammaShape;
            rain[t] = static_cast<int>(std::lround(mm * 10.0));
        }
    }

    std::vector<ModelDay> out(days);
    const double keep = std::sqrt(1.0 - g.persistence * g.persistence);
    const double cross = std::sqrt(1.0 - g.crossCorrelation * g.crossCorrelation);
    double amax = g.sdTmax * normal(rng);
    double amin = g.sdTmin * (g.crossCorrelation * amax / g.sdTmax + cross * normal(rng));
    const int first = serialFromCivil(year, 1, 1);
    for (std::size_t t = 0; t < days; ++t) {
        const double z1 = normal(rng);
        const double z2 = normal(rng);
        amax = g.persistence * amax + g.sdTmax * keep * z1;
        amin = g.persistence * amin + g.sdTmin * keep * (g.crossCorrelation * z1 + cross * z2);
        const bool isWet = rain[t] > 0;
        // Cooler wet days, balanced over the month so its mean stays the normal.
        double hi = tmax[t] + amax + g.wetDayCooling * (wetShare[t] - (isWet ? 1.0 : 0.0));
        double lo = tmin[t] + amin;
        if (hi < lo + 0.5) {
            const double mid = (hi + lo) / 2.0;
            hi = mid + 0.25;
            lo = mid - 0.25;
        }
        out[t] = ModelDay{first + static_cast<int>(t), static_cast<int>(std::lround(hi * 10.0)),
                          static_cast<int>(std::lround(lo * 10.0)), rain[t]};
    }
    return out;
}

std::uint64_t yearSeed(std::uint64_t seed, int wmo, int year) {
    return seed ^ (static_cast<std::uint64_t>(wmo) << 20) ^
           static_cast<std::uint64_t>(year) * 0x9E3779B97F4A7C15ull;
}

std::array<double, 12> calibrateRain(const StationNormals& n, std::uint64_t seed, int first,
                                     int last, const GeneratorSettings& settings) {
    GeneratorSettings raw = settings;
    raw.rainScale.fill(1.0);
    std::array<double, 12> total{};
    for (int year = first; year <= last; ++year) {
        for (const auto& d : generateYear(n, year, yearSeed(seed, n.wmo, year), raw)) {
            total[static_cast<std::size_t>(civilFromSerial(d.serial).month - 1)] +=
                d.precip10 / 10.0;
        }
    }
    std::array<double, 12> scale{};
    const int years = last - first + 1;
    for (std::size_t m = 0; m < 12; ++m) {
        const double mean = total[m] / years;
        scale[m] = mean > 0 ? n.precip[m] / mean : 1.0;
    }
    return scale;
}

}  // namespace server
