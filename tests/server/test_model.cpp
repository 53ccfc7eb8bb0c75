#include "server/plan/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "formats/formats.h"
#include "server/base/calendar.h"
#include "server/plan/weatherstore.h"

namespace {

using namespace server;
using namespace server::model;

TEST(Radiation, Fao56Example8) {
    // 20 S on 3 September (day 246): Ra = 32.2 MJ m-2 d-1.
    EXPECT_NEAR(extraterrestrialRadiation(-20.0, 246), 32.2, 0.05);
}

TEST(Radiation, PolarNightAndMidnightSunStayFinite) {
    EXPECT_NEAR(extraterrestrialRadiation(80.0, 355), 0.0, 1e-9);
    EXPECT_GT(extraterrestrialRadiation(80.0, 172), 40.0);
}

TEST(Hargreaves, Fao56ChapterThreeExample) {
    // Tmax 26.6, Tmin 14.8, Ra 40.6 MJ m-2 d-1: ET0 about 5.0 mm/d.
    EXPECT_NEAR(hargreavesEt0(26.6, 14.8, 40.6), 5.0, 0.05);
    EXPECT_EQ(hargreavesEt0(10.0, 12.0, 30.0), 0.0);  // a swapped pair gives no root of a negative
}

TEST(Calendar, SerialDaysMatchTheDataLayerForAnyYear) {
    for (const auto& d :
         {CivilDate{1899, 12, 30}, CivilDate{1900, 3, 1}, CivilDate{2024, 2, 29},
          CivilDate{5, 3, 15}, CivilDate{4, 2, 29}, CivilDate{2, 1, 1}, CivilDate{9999, 12, 31}}) {
        const int serial = serialFromCivil(d.year, d.month, d.day);
        EXPECT_EQ(serial, static_cast<int>(formats::encodeDate(d.year, d.month, d.day)));
        const CivilDate back = civilFromSerial(serial);
        EXPECT_EQ(back.year * 10000 + back.month * 100 + back.day,
                  d.year * 10000 + d.month * 100 + d.day);
    }
}

TEST(CropTerms, DegreeDaysKcAndRootsFollowTheirFormulas) {
    // Horizontal cut-off: the day's extremes are held inside [TUMIN, TUMAX].
    EXPECT_DOUBLE_EQ(degreeDays(35, 15, 10, 30), 12.5);
    EXPECT_DOUBLE_EQ(degreeDays(8, 2, 10, 30), 0.0);
    EXPECT_DOUBLE_EQ(degreeDays(20, 5, 10, 30), 5.0);

    const std::vector<KcPoint> kc{{0, 0.3}, {0.2, 0.3}, {0.5, 1.2}, {0.8, 1.2}, {1.0, 0.35}};
    EXPECT_DOUBLE_EQ(kcAt(kc, 0.1), 0.3);
    EXPECT_NEAR(kcAt(kc, 0.35), 0.75, 1e-12);
    EXPECT_NEAR(kcAt(kc, 0.9), 0.775, 1e-12);
    EXPECT_DOUBLE_EQ(kcAt(kc, 1.7), 0.35);

    // Roots hold their initial depth through the initial stage, then grow with development up to
    // the start of mid-season (FAO-56 p. 279, as pyfao56 grows them).
    CropParams c;
    c.zr0 = 0.15;
    c.prmax = 1.2;
    c.xRootStart = 0.2;
    c.xRoot = 0.5;
    EXPECT_DOUBLE_EQ(rootDepth(c, 0.0), 0.15);
    EXPECT_DOUBLE_EQ(rootDepth(c, 0.2), 0.15);
    EXPECT_NEAR(rootDepth(c, 0.35), 0.15 + 1.05 * 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(rootDepth(c, 0.5), 1.2);
    EXPECT_DOUBLE_EQ(rootDepth(c, 0.9), 1.2);

    const std::vector<Stage> st{{0, "A"}, {100, "B"}, {400, "C"}};
    EXPECT_EQ(stageAt(st, 0), "A");
    EXPECT_EQ(stageAt(st, 99.99), "A");
    EXPECT_EQ(stageAt(st, 100), "B");
    EXPECT_EQ(stageAt(st, 1e6), "C");
}

CropParams maize() {
    CropParams c;
    c.tumin = 10;
    c.tumax = 30;
    c.prmax = 1.2;
    c.zr0 = 0.15;
    c.gddTotal = 1700;
    c.xRootStart = 0.22;
    c.xRoot = 0.49;
    c.pTable = 0.55;
    c.xNoIrrigation = 0.91;
    c.kc = {{0, 0.3}, {0.22, 0.3}, {0.49, 1.2}, {0.82, 1.2}, {1.0, 0.35}};
    c.stages = {{0, "Emergencia"}, {370, "Desarrollo"}, {838, "Floración"}, {1398, "Madurez"}};
    return c;
}

PlanInput input(double ha, double humedad) {
    PlanInput in;
    in.crop = maize();
    in.latitudeDeg = 21.0;
    in.sowingDay = serialFromCivil(2025, 3, 1);
    in.ha = ha;
    in.humedad = humedad;
    return in;
}

WeatherSource constant(double tmax, double tmin, double precip) {
    return [=](int) { return std::optional<DayWeather>(DayWeather{tmax, tmin, precip}); };
}

TEST(Balance, WeatherWithItsTermsDerivedOnceGivesTheSameSeasonToTheBit) {
    // The planner's cache fills each stored day's ET0 and effective rain once: every day of a
    // season over those days must be the season over the stored ones, exactly. Random weather
    // with showers below and above the effective threshold, negative rain and days whose minimum
    // exceeds their maximum, a potato's P-days, seasons across a leap day, north and south.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    for (const double latitude : {21.0, -33.5}) {
        for (const ThermalTime thermal : {ThermalTime::DegreeDays, ThermalTime::PDays}) {
            PlanInput in = input(0.12, 70);
            in.latitudeDeg = latitude;
            in.sowingDay = serialFromCivil(2023, 11, 20);
            in.crop.thermal = thermal;
            in.crop.gddTotal = thermal == ThermalTime::PDays ? 2500 : 3000;
            in.crop.maxSeasonDays = 730;
            std::vector<DayWeather> stored;
            for (int i = 0; i < in.crop.maxSeasonDays; ++i) {
                const double t = 5 + 30 * u(rng);
                const double rain = u(rng) < 0.3 ? 8 * u(rng) : 0.0;
                stored.push_back({t + 12 * u(rng) - 1, t, u(rng) < 0.05 ? -1.0 : rain});
            }
            std::vector<DayWeather> derived = stored;
            deriveWeatherTerms(latitude, in.sowingDay, derived);
            const PlanResult a = simulate(in, stored);
            const PlanResult b = simulate(in, derived);
            ASSERT_GT(a.days.size(), 200u);  // past 2024-02-29 and into the second year
            ASSERT_EQ(a.days.size(), b.days.size());
            for (std::size_t i = 0; i < a.days.size(); ++i) {
                ASSERT_EQ(a.days[i].day, b.days[i].day);
                for (double DayState::*m :
                     {&DayState::gd, &DayState::g, &DayState::x, &DayState::et0, &DayState::kc,
                      &DayState::etc, &DayState::ks, &DayState::zr, &DayState::taw, &DayState::p,
                      &DayState::raw, &DayState::trigger, &DayState::rain, &DayState::effectiveRain,
                      &DayState::irrigation, &DayState::deepPercolation, &DayState::rainPercolation,
                      &DayState::lowerDeficit, &DayState::depletion}) {
                    // Bits, not tolerance: the same doubles.
                    ASSERT_EQ(std::memcmp(&(a.days[i].*m), &(b.days[i].*m), sizeof(double)), 0)
                        << latitude << " day " << i;
                }
            }
            ASSERT_EQ(a.irrigations.size(), b.irrigations.size());
            for (std::size_t i = 0; i < a.irrigations.size(); ++i) {
                EXPECT_EQ(a.irrigations[i].day, b.irrigations[i].day);
                EXPECT_EQ(a.irrigations[i].depthCm, b.irrigations[i].depthCm);
            }
        }
    }
}

TEST(Balance, StaysBetweenFieldCapacityAndTotalAvailableWater) {
    // Random weather, soils and moistures: the depletion never leaves [0, TAW], and every
    // irrigation refills exactly what the day before had lost.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int trial = 0; trial < 40; ++trial) {
        const double ha = 0.02 + 0.58 * u(rng);
        const double humedad = 100 * u(rng);
        std::vector<DayWeather> days;
        for (int i = 0; i < 365; ++i) {
            const double t = 8 + 30 * u(rng);
            days.push_back({t + 2 + 15 * u(rng), t - 8, u(rng) < 0.2 ? 60 * u(rng) : 0.0});
        }
        const PlanInput in = input(ha, humedad);
        const PlanResult r = simulate(in, [&](int day) {
            return std::optional<DayWeather>(days[static_cast<std::size_t>(day - in.sowingDay)]);
        });
        ASSERT_FALSE(r.days.empty());
        double previous = (1 - humedad / 100) * r.days.front().taw;
        for (const auto& d : r.days) {
            ASSERT_GE(d.depletion, 0.0) << "trial " << trial << " day " << d.day;
            ASSERT_LE(d.depletion, d.taw + 1e-9) << "trial " << trial << " day " << d.day;
            ASSERT_GE(d.ks, 0.0);
            ASSERT_LE(d.ks, 1.0);
            // Every day's terms close the balance (eq. 85), irrigation days included.
            ASSERT_NEAR(d.depletion,
                        previous - d.effectiveRain - d.irrigation + d.ks * d.etc +
                            d.deepPercolation + d.lowerDeficit,
                        1e-9)
                << "trial " << trial << " day " << d.day;
            previous = d.depletion;
        }
        for (const auto& irr : r.irrigations) {
            const auto i = static_cast<std::size_t>(irr.day - in.sowingDay);
            const auto& day = r.days[i];
            EXPECT_DOUBLE_EQ(day.irrigation, irr.depthCm * 10.0);
            if (irr.atSowing) {
                continue;
            }
            // The root zone ends the irrigation day at field capacity (to the 0.1 mm of rounding).
            EXPECT_LE(day.depletion, 0.05 + 1e-9) << "trial " << trial << " day " << irr.day;
            const auto& before = r.days[i - 1];
            EXPECT_DOUBLE_EQ(
                irr.depthCm,
                std::round((before.depletion + day.etc - day.effectiveRain) * 10.0) / 100.0);
            // At RAW, or a day early when the next day would end beyond it by a tenth of TAW.
            if (irr.ahead) {
                EXPECT_LT(before.depletion, before.raw);
                EXPECT_GT(before.depletion + before.etc, before.raw + 0.1 * before.taw);
            } else {
                EXPECT_GE(before.depletion, before.raw);
            }
            EXPECT_LT(before.x, in.crop.xNoIrrigation);
        }
        for (std::size_t i = 0; i < r.days.size(); ++i) {
            const bool irrigated =
                std::any_of(r.irrigations.begin(), r.irrigations.end(),
                            [&](const Irrigation& irr) { return irr.day == r.days[i].day; });
            EXPECT_EQ(irrigated, r.days[i].irrigation > 0) << "trial " << trial << " day " << i;
        }
    }
}

// Kc 1, roots at full depth and a constant ET0 of 5 mm/d: TAW 150 mm and RAW 75 mm on every day.
PlanInput flatField() {
    PlanInput in = input(0.15, 100);
    in.crop.zr0 = 1.0;
    in.crop.prmax = 1.0;
    in.crop.pTable = 0.5;
    in.crop.kc = {{0, 1.0}, {1, 1.0}};
    in.crop.gddTotal = 1e5;
    return in;
}

WeatherSource constantEt0(double et0, int rainDay = -1, double rain = 0) {
    return [=](int day) {
        return std::optional<DayWeather>(DayWeather{30, 14, day == rainDay ? rain : 0.0, et0});
    };
}

TEST(Balance, IrrigationRefillsToFieldCapacityAtTheEndOfItsDay) {
    const PlanInput in = flatField();
    const PlanResult r = simulate(in, constantEt0(5));
    ASSERT_GE(r.irrigations.size(), 3u);
    EXPECT_NEAR(r.days[0].taw, 150, 1e-9);
    EXPECT_NEAR(r.days[0].raw, 75, 1e-9);
    // 75 mm are lost by the end of day 15: day 16 gets those plus its own 5 mm and ends at field
    // capacity, so the next 75 mm are lost by the end of day 31, and so on every 16 days.
    for (std::size_t k = 0; k < 3; ++k) {
        const Irrigation& irr = r.irrigations[k];
        EXPECT_EQ(irr.day - in.sowingDay, 15 + 16 * static_cast<int>(k)) << "irrigation " << k;
        EXPECT_DOUBLE_EQ(irr.depthCm, 8.0);
        EXPECT_NEAR(irr.depletionMm, 75, 1e-9);
        EXPECT_NEAR(r.days[static_cast<std::size_t>(irr.day - in.sowingDay)].depletion, 0, 1e-9);
    }

    // Rain on the irrigation day is counted: the depth shrinks by it, and rain that covers the
    // whole need cancels the irrigation (the next trigger then counts from field capacity).
    const int day16 = in.sowingDay + 15;
    const PlanResult shower = simulate(in, constantEt0(5, day16, 20));
    EXPECT_EQ(shower.irrigations[0].day, day16);
    EXPECT_DOUBLE_EQ(shower.irrigations[0].depthCm, 6.0);
    const PlanResult storm = simulate(in, constantEt0(5, day16, 90));
    EXPECT_EQ(storm.irrigations[0].day - in.sowingDay, 31);
    EXPECT_EQ(storm.irrigations[0].number, 1);
    EXPECT_NEAR(storm.days[15].deepPercolation, 10, 1e-9);
}

TEST(Balance, ASowingBelowFieldCapacityIsRefilledDownToTheDeepestRoots) {
    const auto weather = constant(30, 14, 0);
    const PlanResult wet = simulate(input(0.14, 100), weather);
    ASSERT_FALSE(wet.irrigations.empty());
    EXPECT_FALSE(wet.irrigations.front().atSowing);
    for (const double humedad : {0.0, 50.0, 99.0}) {
        const PlanResult r = simulate(input(0.14, humedad), weather);
        ASSERT_FALSE(r.irrigations.empty());
        const Irrigation& first = r.irrigations.front();
        EXPECT_TRUE(first.atSowing) << humedad;
        EXPECT_EQ(first.day, serialFromCivil(2025, 3, 1));
        // The whole profile's deficit, 140 mm/m over 1.2 m, before the sowing day's own use.
        const double deficit = 140.0 * 1.2 * (1 - humedad / 100);
        EXPECT_NEAR(first.depletionMm, deficit, 1e-9);
        EXPECT_DOUBLE_EQ(first.depthCm, std::round(deficit * 10.0) / 100.0);
        // After it the season is the one sown at field capacity.
        ASSERT_EQ(r.irrigations.size(), wet.irrigations.size() + 1) << humedad;
        for (std::size_t k = 0; k < wet.irrigations.size(); ++k) {
            EXPECT_EQ(r.irrigations[k + 1].day, wet.irrigations[k].day);
            EXPECT_NEAR(r.irrigations[k + 1].depthCm, wet.irrigations[k].depthCm, 0.011);
        }
    }
    // A furrow applies its minimum even for a small deficit; the rest drains before sowing.
    PlanInput furrow = input(0.14, 95);
    furrow.minNetDepthMm = 50;
    const PlanResult f = simulate(furrow, weather);
    EXPECT_DOUBLE_EQ(f.irrigations.front().depthCm, 5.0);
    EXPECT_NEAR(f.days[0].deepPercolation, 50 - 140.0 * 1.2 * 0.05, 1e-9);
}

TEST(Balance, LightRainIsLostAndHeavyRainRefills) {
    // 0.1 mm a day never reaches the roots; the plan equals a rainless one.
    const auto dryPlan = simulate(input(0.14, 100), constant(30, 14, 0));
    const auto drizzle = simulate(input(0.14, 100), constant(30, 14, 0.1));
    ASSERT_EQ(dryPlan.irrigations.size(), drizzle.irrigations.size());
    for (std::size_t i = 0; i < drizzle.days.size(); ++i) {
        EXPECT_EQ(drizzle.days[i].effectiveRain, 0.0);
    }
    // 30 mm every day keeps the soil at field capacity: no irrigation at all, the excess drains.
    const auto monsoon = simulate(input(0.14, 100), constant(30, 14, 30));
    EXPECT_TRUE(monsoon.irrigations.empty());
    EXPECT_GT(monsoon.days[5].deepPercolation, 0.0);
}

TEST(Balance, SeasonEndsAtMaturityOrAfterAYear) {
    const auto warm = simulate(input(0.14, 100), constant(30, 14, 0));  // 12 GD a day
    EXPECT_TRUE(warm.reachedMaturity);
    EXPECT_EQ(warm.days.size(), static_cast<std::size_t>(std::ceil(1700.0 / 12.0)));
    EXPECT_GE(warm.days.back().g, 1700.0);
    for (const auto& irr : warm.irrigations) {
        EXPECT_LE(irr.day, warm.days.back().day);
    }
    const auto cold = simulate(input(0.14, 100), constant(12, 4, 0));  // 1 GD a day
    EXPECT_FALSE(cold.reachedMaturity);
    EXPECT_EQ(cold.days.size(), 365u);
    // A crop may ask for a longer season (plant cane) or a minimum one (orchards).
    PlanInput longer = input(0.14, 100);
    longer.crop.maxSeasonDays = 500;
    EXPECT_EQ(simulate(longer, constant(12, 4, 0)).days.size(), 500u);
    PlanInput orchard = input(0.14, 100);
    orchard.crop.minSeasonDays = 200;
    const auto bounded = simulate(orchard, constant(30, 14, 0));
    EXPECT_TRUE(bounded.reachedMaturity);
    EXPECT_EQ(bounded.days.size(), 200u);  // heat alone would end it after 142 days
    EXPECT_NEAR(bounded.days[99].x, 0.5, 1e-12);
}

TEST(ThermalTime, PotatoPDaysPeakAt21AndVanishAtTheCardinalTemperatures) {
    // Sands et al. (1979): P(T) = 10 at 21 C, 0 at or beyond 7 and 30 C.
    struct Case {
        double tmax, tmin, expected;
    };
    for (const auto& c : std::vector<Case>{
             {21, 21, 10.0},
             {30, 30, 0.0},
             {7, 5, 0.0},
             // P(14) = 7.5, P(18.67) = 9.72, P(23.33) = 9.33,
             // P(28) = 3.95: (5*7.5 + 8*9.72 + 8*9.33 + 3*3.95)/24
             {28, 14,
              (5 * 7.5 + 8 * (10 - 10 * (7.0 / 3) * (7.0 / 3) / 196) +
               8 * (10 - 10 * (7.0 / 3) * (7.0 / 3) / 81) + 3 * (10 - 10 * 49.0 / 81)) /
                  24}}) {
        EXPECT_NEAR(pDays(c.tmax, c.tmin, 7, 30), c.expected, 1e-9) << c.tmax << "/" << c.tmin;
    }
    CropParams potato = maize();
    potato.thermal = ThermalTime::PDays;
    potato.tumin = 7;
    EXPECT_DOUBLE_EQ(thermalTime(potato, 28, 14), pDays(28, 14, 7, 30));
    // Linear degree-days would credit a hot day the most; P-days credit it less than a mild one.
    EXPECT_LT(thermalTime(potato, 34, 20), thermalTime(potato, 24, 12));
    potato.tumax = 20;
    EXPECT_THROW(validate(potato), std::invalid_argument);
}

TEST(Balance, TheSystemsMinimumDepthLimitsWhatIsAppliedNeverWhen) {
    // TAW 150 mm, RAW 75 mm, 5 mm a day. A furrow that cannot apply less than 100 mm irrigates on
    // the same days as a sprinkler; the 20 mm beyond the root zone's deficit drain below it.
    const PlanResult sprinkler = simulate(flatField(), constantEt0(5));
    for (const double minimum : {100.0, 400.0}) {
        PlanInput in = flatField();
        in.minNetDepthMm = minimum;
        const PlanResult furrow = simulate(in, constantEt0(5));
        ASSERT_FALSE(furrow.irrigations.empty());
        const Irrigation& first = furrow.irrigations.front();
        EXPECT_EQ(first.day, sprinkler.irrigations.front().day) << minimum;
        EXPECT_DOUBLE_EQ(first.depthCm * 10, minimum);
        EXPECT_NEAR(first.rawMm, 75, 1e-9);
        const DayState& day = furrow.days[static_cast<std::size_t>(first.day - in.sowingDay)];
        EXPECT_NEAR(day.deepPercolation, minimum - 80, 1e-9);
        EXPECT_NEAR(day.depletion, 0, 1e-9);
        for (const auto& d : furrow.days) {
            EXPECT_LE(d.depletion, d.raw + 5 + 1e-9) << "day " << d.day - in.sowingDay;
        }
    }
}

TEST(Balance, DripWorksOnItsWettedVolumeAndReturnsWhatItsIntervalUsed) {
    // Pw 50 %: TAW 75 mm and RAW 37.5 mm; a 3-day design interval irrigates every third day with
    // the use of 3 days (15 mm) rather than waiting for RAW.
    PlanInput in = flatField();
    in.wettedFraction = 0.5;
    in.dripIntervalDays = 3;
    const PlanResult drip = simulate(in, constantEt0(5));
    EXPECT_NEAR(drip.days[0].taw, 75, 1e-9);
    EXPECT_NEAR(drip.days[0].raw, 37.5, 1e-9);
    ASSERT_GE(drip.irrigations.size(), 10u);
    for (std::size_t k = 1; k < drip.irrigations.size(); ++k) {
        EXPECT_EQ(drip.irrigations[k].day - drip.irrigations[k - 1].day, 3) << k;
        EXPECT_DOUBLE_EQ(drip.irrigations[k].depthCm, 1.5) << k;
    }
    // A long interval is bounded by the wetted volume's RAW.
    in.dripIntervalDays = 30;
    const PlanResult sparse = simulate(in, constantEt0(5));
    EXPECT_NEAR(sparse.irrigations.front().rawMm, 37.5, 1e-9);
}

TEST(Balance, RainThatDrainsIsNotCountedAsEffective) {
    // 90 mm on a root zone that lacks 35 mm and uses 5 that day: 50 mm drain.
    const PlanInput in = flatField();
    const PlanResult r = simulate(in, constantEt0(5, in.sowingDay + 7, 90));
    const DayState& d = r.days[7];
    EXPECT_NEAR(d.effectiveRain, 90, 1e-9);
    EXPECT_NEAR(d.deepPercolation, 50, 1e-9);
    EXPECT_NEAR(d.rainPercolation, 50, 1e-9);
    // Averaged climates give the rain that reaches the roots themselves.
    const PlanResult averaged = simulate(in, [](int) {
        DayWeather w{30, 14, 6.0, 5.0};
        w.effectivePrecip = 4.0;
        return std::optional<DayWeather>(w);
    });
    EXPECT_NEAR(averaged.days[3].effectiveRain, 4.0, 1e-12);
    EXPECT_NEAR(averaged.days[3].depletion, 4.0, 1e-9);
}

TEST(ThermalTime, CalendarDayCropsDevelopByDaysAndShowDegreeDays) {
    PlanInput in = input(0.14, 100);
    in.crop.thermal = ThermalTime::CalendarDays;
    in.crop.gddTotal = 240;
    in.crop.maxSeasonDays = 240;
    for (const auto& [tmax, tmin] : {std::pair{30.0, 14.0}, std::pair{40.0, 24.0}}) {
        const PlanResult r = simulate(in, constant(tmax, tmin, 0));
        EXPECT_TRUE(r.reachedMaturity);
        EXPECT_EQ(r.days.size(), 240u) << tmax;
        EXPECT_NEAR(r.days[119].x, 0.5, 1e-12);
        EXPECT_DOUBLE_EQ(r.days[0].gd, degreeDays(tmax, tmin, 10, 30));
    }
}

TEST(Balance, NoIrrigationAfterTheThreshold) {
    PlanInput in = input(0.14, 100);
    const auto full = simulate(in, constant(30, 14, 0));
    in.crop.xNoIrrigation = 0.6;
    const auto cut = simulate(in, constant(30, 14, 0));
    auto triggerX = [&](const PlanResult& r, const Irrigation& irr) {
        return r.days[static_cast<std::size_t>(irr.day - 1 - in.sowingDay)].x;
    };
    ASSERT_FALSE(cut.irrigations.empty());
    ASSERT_GT(full.irrigations.size(), cut.irrigations.size());
    EXPECT_GE(triggerX(full, full.irrigations.back()), 0.6);  // the full season irrigates late
    for (const auto& irr : cut.irrigations) {
        EXPECT_LT(triggerX(cut, irr), 0.6);
    }
}

TEST(Balance, MissingDayStopsWithThatDate) {
    const PlanInput in = input(0.14, 100);
    const int hole = in.sowingDay + 40;
    try {
        simulate(in, [&](int day) -> std::optional<DayWeather> {
            if (day == hole) {
                return std::nullopt;
            }
            return DayWeather{30, 14, 0};
        });
        FAIL() << "a missing day must stop the season";
    } catch (const MissingWeather& e) {
        EXPECT_EQ(e.day(), hole);
    }
}

TEST(Balance, RefusesParametersThatCannotDriveIt) {
    auto bad = [](auto change) {
        PlanInput in = input(0.14, 100);
        change(in);
        return in;
    };
    const auto weather = constant(30, 14, 0);
    EXPECT_THROW(simulate(bad([](PlanInput& i) { i.crop.tumax = 5; }), weather),
                 std::invalid_argument);
    EXPECT_THROW(simulate(bad([](PlanInput& i) { i.crop.kc.clear(); }), weather),
                 std::invalid_argument);
    EXPECT_THROW(simulate(bad([](PlanInput& i) { i.ha = 0; }), weather), std::invalid_argument);
    EXPECT_THROW(simulate(bad([](PlanInput& i) { i.humedad = 101; }), weather),
                 std::invalid_argument);
    EXPECT_THROW(simulate(bad([](PlanInput& i) { i.crop.zr0 = 2; }), weather),
                 std::invalid_argument);
}

TEST(AveragedClimate, MonthlyRainSpreadOverItsDaysWithItsUsdaScsEffectivePart) {
    // CROPWAT's USDA-SCS formula: P (125 - 0.2 P) / 125 up to 250 mm, 125 + 0.1 P beyond.
    struct Case {
        double monthMm, effectiveMm;
    };
    for (const auto& c : std::vector<Case>{
             {0, 0}, {-3, 0}, {50, 46}, {100, 84}, {250, 150}, {250.0001, 150.00001}, {400, 165}}) {
        EXPECT_NEAR(usdaScsEffectiveRain(c.monthMm), c.effectiveMm, 1e-4) << c.monthMm;
    }
    CalendarMeans means;
    means.monthPrecip[6] = 310;  // July
    means.monthPrecip[1] = 56;   // February
    means.byDay[static_cast<std::size_t>(calendarIndex(7, 14))] = DayWeather{28, 14, 40};
    const DayWeather july = averagedDay(means, 7, 14);
    EXPECT_EQ(july.tmax, 28);             // the day's own temperatures
    EXPECT_NEAR(july.precip, 10, 1e-12);  // not the day's own 40 mm
    EXPECT_NEAR(july.effectivePrecip, 156.0 / 31, 1e-12);
    // A scenario scales the month before its effective part is taken.
    EXPECT_NEAR(averagedDay(means, 7, 14, 0.5).effectivePrecip, 155 * (125 - 31) / 125.0 / 31,
                1e-12);
    // February's rain over 28 days; a leap year's 29th takes the same share.
    EXPECT_NEAR(averagedDay(means, 2, 29).precip, 2, 1e-12);
    EXPECT_NEAR(averagedDay(means, 2, 1).effectivePrecip, 56 * (125 - 11.2) / 125 / 28, 1e-12);
}

}  // namespace
