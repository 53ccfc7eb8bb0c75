// Our water balance against pyfao56 (USDA-ARS), an FAO-56 implementation we did not write: the
// tables in tools/fao56/reference hold each scenario's daily inputs and pyfao56's irrigations
// (tools/fao56/compare.py writes them), with constant roots and with roots that grow as pyfao56
// grows them. Every irrigation of the season must fall within a day of pyfao56's and apply within
// 5 % of its depth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "server/base/calendar.h"
#include "server/plan/model.h"

namespace {

using namespace server;
using namespace server::model;

struct Reference {
    PlanInput input;
    std::vector<DayWeather> days;
    std::vector<std::pair<int, double>> irrigations;  // day of the season, depth in mm
};

Reference load(const std::string& name) {
    const char* src = std::getenv("TOVENAL_SOURCE_DIR");
    const std::string path =
        std::string(src ? src : ".") + "/tools/fao56/reference/" + name + ".tsv";
    std::ifstream f(path);
    if (!f) {
        throw std::runtime_error("cannot read " + path);
    }
    Reference r;
    CropParams& c = r.input.crop;
    c.stages = {{0, "Temporada"}};
    c.xNoIrrigation = 1.0;
    c.xRoot = 1.0;
    r.input.humedad = 100;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string kind, key;
        in >> kind;
        if (kind == "param") {
            in >> key;
            if (key == "start") {
                std::string iso;
                in >> iso;
                r.input.sowingDay =
                    serialFromCivil(std::stoi(iso.substr(0, 4)), std::stoi(iso.substr(5, 2)),
                                    std::stoi(iso.substr(8, 2)));
                continue;
            }
            double v = 0;
            in >> v;
            if (key == "ha")
                r.input.ha = v;
            if (key == "tumin")
                c.tumin = v;
            if (key == "tumax")
                c.tumax = v;
            if (key == "gdd_total")
                c.gddTotal = v;
            if (key == "p")
                c.pTable = v;
            if (key == "zr")  // constant roots
                c.zr0 = c.prmax = v;
            if (key == "zr0")
                c.zr0 = v;
            if (key == "zrmax")
                c.prmax = v;
            if (key == "x_root_start")
                c.xRootStart = v;
            if (key == "x_root")
                c.xRoot = v;
        } else if (kind == "kc") {
            KcPoint p;
            in >> p.x >> p.kc;
            c.kc.push_back(p);
        } else if (kind == "day") {
            int i = 0;
            DayWeather w;
            in >> i >> w.tmax >> w.tmin >> w.precip >> w.et0;
            r.days.push_back(w);
        } else if (kind == "irrigation") {
            std::pair<int, double> irr;
            in >> irr.first >> irr.second;
            r.irrigations.push_back(irr);
        }
    }
    return r;
}

class AgainstPyfao56 : public ::testing::TestWithParam<const char*> {};

TEST_P(AgainstPyfao56, EveryIrrigationWithinADayAndFivePercent) {
    const Reference ref = load(GetParam());
    ASSERT_FALSE(ref.days.empty());
    ASSERT_FALSE(ref.irrigations.empty());
    const PlanResult ours = simulate(ref.input, [&](int day) -> std::optional<DayWeather> {
        const auto i = static_cast<std::size_t>(day - ref.input.sowingDay);
        if (i >= ref.days.size()) {
            return std::nullopt;
        }
        return ref.days[i];
    });
    EXPECT_TRUE(ours.reachedMaturity);
    EXPECT_EQ(ours.days.size(), ref.days.size());
    ASSERT_EQ(ours.irrigations.size(), ref.irrigations.size());
    for (std::size_t k = 0; k < ref.irrigations.size(); ++k) {
        const auto& [day, depthMm] = ref.irrigations[k];
        const Irrigation& irr = ours.irrigations[k];
        EXPECT_LE(std::abs(irr.day - ref.input.sowingDay - day), 1) << "irrigation " << k + 1;
        EXPECT_NEAR(irr.depthCm * 10, depthMm, 0.05 * depthMm)
            << "irrigation " << k + 1 << " day " << irr.day - ref.input.sowingDay;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AgainstPyfao56,
                         ::testing::Values("constant_et0", "torreon_2025", "guanajuato_2025_lluvia",
                                           "torreon_2025_raices", "guanajuato_2025_raices"));

}  // namespace
