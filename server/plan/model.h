#pragma once
// The irrigation model: the FAO-56 daily root-zone water balance (Allen et al. 1998, FAO Irrigation
// and Drainage Paper 56, chapter 8) with crop development driven by growing degree-days. Pure
// computation: the season's weather comes in as consecutive days, the calendar goes out as plain
// values.

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "values/value.h"

namespace server::model {

// FAO-56 eqs. 21-25: extraterrestrial radiation (MJ m-2 d-1) at a latitude (degrees, south
// negative) on a day of the year (1..366).
double extraterrestrialRadiation(double latitudeDeg, int dayOfYear);

// FAO-56 eq. 52 (Hargreaves): reference evapotranspiration (mm/d) from the day's extreme
// temperatures (C) and the extraterrestrial radiation (MJ m-2 d-1). A day whose minimum exceeds
// its maximum gives 0 rather than a complex root.
double hargreavesEt0(double tmax, double tmin, double ra);

struct KcPoint {
    double x = 0;  // relative degree-days, 0..1
    double kc = 0;
};

struct Stage {
    double gddStart = 0;  // accumulated degree-days at which the stage starts
    std::string name;     // UTF-8
};

// How a crop's development time is counted from the day's temperatures.
enum class ThermalTime {
    DegreeDays,  // linear degree-days above TUMIN with horizontal cut-offs at TUMIN and TUMAX
    PDays,       // potato physiological days of Sands et al. (1979): 0 at TUMIN and TUMAX,
                 // 10 at the optimum 21 C, from four weighted temperatures of the day
    // Calendar days: development is the day of the season over gddTotal days (orchards, whose
    // FAO-56 stage lengths are in days and whose season ends with the calendar); the degree-days
    // of the horizontal cut-off method are still accumulated, for display only.
    CalendarDays,
};

struct CropParams {
    ThermalTime thermal = ThermalTime::DegreeDays;
    double tumin = 10;       // base and lower cut-off temperature, C
    double tumax = 30;       // upper cut-off temperature, C
    double prmax = 1.0;      // maximum root depth, m
    double zr0 = 0.15;       // root depth at sowing (or bud break), m
    double gddTotal = 1500;  // degree-days from sowing to maturity
    // Roots hold zr0 until xRootStart (the end of the initial stage) and grow linearly with
    // development to prmax at xRoot (the start of mid-season), as FAO-56 (Allen et al. 1998)
    // p. 279 and pyfao56 grow them with the crop's development.
    double xRootStart = 0;
    double xRoot = 0.5;
    double pTable = 0.5;         // FAO-56 Table 22 depletion fraction
    double xNoIrrigation = 0.9;  // no irrigation is planned after this relative degree-days
    // A season cannot end before this many days however warm the station (0: no such bound).
    // Orchards whose leaf fall follows the calendar rather than heat: development is then the
    // slower of thermal time and days, so hot stations do not compress the season.
    int minSeasonDays = 0;
    int maxSeasonDays = 365;  // the season stops here even if the crop has not matured
    // Days of the FAO-56 Table 11 season the crop was calibrated on (0: unknown). A season far
    // shorter or one cut at maxSeasonDays tells that the station lies outside that climate.
    int tableDays = 0;
    std::vector<KcPoint> kc;    // sorted by x
    std::vector<Stage> stages;  // sorted by gddStart
};

// Raises std::invalid_argument (Spanish message) when the parameters cannot drive the model.
void validate(const CropParams& crop);

double kcAt(const std::vector<KcPoint>& points, double x);
// Root depth (m) at relative development x (see CropParams::xRootStart).
double rootDepth(const CropParams& crop, double x);
// Degree-days of one day with the horizontal cut-off method.
double degreeDays(double tmax, double tmin, double tumin, double tumax);
// Sands et al. (1979) P-days of one day: P(T) = 10 (1 - ((T - 21) / (21 - tmin))^2) from tumin
// to 21 C and 10 (1 - ((T - 21) / (tumax - 21))^2) from 21 C to tumax, 0 outside; the day is
// (5 P(Tn) + 8 P((2 Tn + Tx) / 3) + 8 P((Tn + 2 Tx) / 3) + 3 P(Tx)) / 24.
double pDays(double tmax, double tmin, double tumin, double tumax);
// The day's thermal time by the crop's own response.
double thermalTime(const CropParams& crop, double tmax, double tmin);
// The stage in which an accumulated degree-days value falls (the first stage before its start):
// its index, and its name (empty when there are no stages).
std::size_t stageIndex(const std::vector<Stage>& stages, double gdd);
const std::string& stageAt(const std::vector<Stage>& stages, double gdd);

struct DayWeather {
    double tmax = 0;
    double tmin = 0;
    double precip = 0;  // mm
    // Reference evapotranspiration given by the source (mm/d); negative when the source has none
    // and the model derives it from the temperatures (Hargreaves).
    double et0 = -1;
    // Rain that reaches the roots as an averaged climate gives it (monthly effective rain spread
    // over the month's days, mm); negative: the model takes it from the day's rain.
    double effectivePrecip = -1;
};

// The terms the model derives from a day's own weather, filled in where the source leaves them
// out: Hargreaves' ET0 (from the day's extreme temperatures and the latitude's extraterrestrial
// radiation) where et0 is negative, then the rain that reaches the roots where effectivePrecip is.
// The very values a season computes for those days, so a source that keeps its days (the planner's
// cache of a station) computes them once instead of every season. days[i] is the day firstDay + i.
void deriveWeatherTerms(double latitudeDeg, int firstDay, std::span<DayWeather> days);

// The weather of one date (days since 1899-12-30), or nothing when the source lacks that day.
using WeatherSource = std::function<std::optional<DayWeather>(int serialDay)>;

// The season needs a day the weather lacks.
class MissingWeather : public std::runtime_error {
public:
    explicit MissingWeather(int serialDay)
        : std::runtime_error("sin datos de clima"), m_day(serialDay) {}
    int day() const { return m_day; }

private:
    int m_day;
};

// The sown field and its irrigation system: everything a season needs besides the crop.
struct FieldInput {
    double latitudeDeg = 0;
    int sowingDay = 0;     // days since 1899-12-30
    double ha = 0.15;      // available water, fraction (0, 0.6]
    double humedad = 100;  // sowing moisture, percent of ha
    // The smallest net depth the crop type's irrigation system can apply (mm); 0 for systems that
    // apply any depth (drip, sprinklers). It limits what is applied, never when: the excess over
    // the root zone's deficit drains below the roots (USDA-NRCS NEH 623 ch. 4; FAO I&D 45).
    double minNetDepthMm = 0;
    // Drip: the percentage of the field's area that the emitters wet, Pw, as a fraction (1: the
    // whole field), and the design interval in days (0: not drip). Keller and Bliesner (1990),
    // Sprinkle and Trickle Irrigation: the crop draws on the wetted volume only, TAW Pw, and a
    // drip system returns every few days what the crop used rather than waiting for RAW.
    double wettedFraction = 1;
    int dripIntervalDays = 0;
};

// A season's inputs in one value: the field and the crop.
struct PlanInput : FieldInput {
    CropParams crop;
};

// One day of the balance, kept so that callers (daily balance charts, tests) can see why
// irrigations fall where they do. Water terms are in mm; "end of day" is after that day's rain,
// irrigation and evapotranspiration. The balance closes on every day:
//   depletion = previous day's depletion - effectiveRain - irrigation + ks * etc + deepPercolation
//                + lowerDeficit
// (the previous day's depletion of the first day is the sowing depletion, eq. 87). The sowing
// moisture holds down to prmax: a profile sown below field capacity is refilled down to prmax by a
// sowing irrigation, whose ledger carries the deficit below the first roots as lowerDeficit; the
// soil the roots grow into later is then at field capacity.
struct DayState {
    int day = 0;                 // days since 1899-12-30
    double gd = 0;               // the day's thermal time (degree-days or the crop's own units)
    double g = 0;                // thermal time accumulated from sowing to the end of this day
    double x = 0;                // relative thermal time g / total, which drives Kc and roots
    double et0 = 0;              // reference evapotranspiration, mm
    double kc = 0;               // crop coefficient of the day
    double etc = 0;              // kc * et0: evapotranspiration without water stress, mm
    double ks = 1;               // water stress coefficient (eq. 84); the crop used ks * etc
    double zr = 0;               // root depth, m
    double taw = 0;              // total available water of the root zone (eq. 82), mm
    double p = 0;                // depletion fraction of the day (Table 22, adjusted for etc)
    double raw = 0;              // readily available water p * taw (eq. 83), mm
    double trigger = 0;          // depletion at which irrigation is called: raw, or for drip the
                                 // use of its design interval when smaller, mm
    double rain = 0;             // precipitation, mm
    double effectiveRain = 0;    // the part of rain that reaches the root zone, mm
    double irrigation = 0;       // net depth applied this day (at its start), mm; 0 if none
    double deepPercolation = 0;  // water beyond field capacity that drains below the roots, mm
    // The part of deepPercolation that came from the day's rain (the irrigation's excess over
    // the deficit drains first), so effectiveRain - rainPercolation is what the rain left.
    double rainPercolation = 0;
    double lowerDeficit = 0;  // sowing day: the deficit of the soil below the roots down to prmax
    double depletion = 0;     // root-zone depletion at the end of the day, mm (0 = field capacity)
};

struct Irrigation {
    int number = 0;
    int day = 0;            // days since 1899-12-30
    double depthCm = 0;     // net depth, rounded to 0.01 cm
    double gdd = 0;         // accumulated degree-days of that day, rounded to 0.01
    std::size_t stage = 0;  // the crop's stage of that day, an index into CropParams::stages
    bool atSowing = false;  // the profile was sown below field capacity: refilled down to prmax
    // The depletion that triggered it (end of the day before), or at sowing the whole profile's.
    double depletionMm = 0;
    double rawMm = 0;  // the threshold it reached (DayState::trigger of that day)
    // Called a day early: the threshold was not reached yet, but the next day would have gone
    // beyond it by more than a tenth of TAW.
    bool ahead = false;
};

struct PlanResult {
    std::vector<Irrigation> irrigations;
    std::vector<DayState> days;    // empty unless asked for (Keep::Days)
    int seasonDays = 0;            // days simulated, from the sowing day on
    bool reachedMaturity = false;  // false: the season ended at the crop's longest season
};

// The longest season any crop may ask for (plant cane runs up to about two years).
constexpr int kMaxSeasonDays = 800;

// What a season keeps besides its irrigations: a calendar needs only those, a daily balance every
// day's state.
enum class Keep { Irrigations, Days };

// The season over `weather`, whose element i is the day sowingDay + i: a season that needs a day
// beyond its end raises MissingWeather with that day (the caller ends the span at the first day it
// lacks).
PlanResult simulate(const PlanInput& input, std::span<const DayWeather> weather,
                    Keep keep = Keep::Days);

// The same for a crop whose parameters validate() has already accepted, read where they are: the
// planner checks each crop type once, when it reads the catalogue, and runs every season of it
// through here (a crop that was not checked may read beyond its Kc curve). The field is checked.
PlanResult simulate(const CropParams& checkedCrop, const FieldInput& field,
                    std::span<const DayWeather> weather, Keep keep = Keep::Days);

// The same, the days asked of a source one by one up to the first it lacks (for callers that
// compute the weather of each day, such as tests).
PlanResult simulate(const PlanInput& input, const WeatherSource& weather, Keep keep = Keep::Days);

}  // namespace server::model
