#pragma once
// What a plan reads, held in memory beside the database: the crop types with their models, the
// stations, and each station's daily weather as the model reads it. Everything belongs to one
// generation of the database (Database::generation): a commit anywhere, by this server or another
// process, starts a new one and the old copy is dropped when its last reader is done; the weather
// (and what is made of it) passes on to the new generation unless the weather was written.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/plan/model.h"
#include "server/store/database.h"

namespace server {

struct ScenarioSetup;

// A crop type as the plan needs it, with what is missing left for the caller to word.
struct CropType {
    std::string name;  // UTF-8
    std::string edition;
    bool complete = false;      // PRMAX, TUMAX, TUMIN and a model are all there
    model::CropParams params;   // Kc curve and stages filled by the caller
    double minNetDepthMm = 0;   // the smallest net depth its irrigation system applies
    double wettedFraction = 1;  // drip: the fraction of the area its emitters wet
    int dripIntervalDays = 0;   // drip: its design interval; 0 for other systems
    // Why the model cannot run a complete type's parameters (model::validate's Spanish message),
    // empty when it can: checked once, when the type is read, and kept with it.
    std::string invalid;
    // What a plan's season reads of the type's system.
    model::FieldInput field() const {
        model::FieldInput f;
        f.minNetDepthMm = minNetDepthMm;
        f.wettedFraction = wettedFraction;
        f.dripIntervalDays = dripIntervalDays;
        return f;
    }
};

// One crop type with its model and system, by ID_TIPO; cropType reads a row of it (or of the
// same columns followed by ID_TIPO, for all types at once), and checkCropType keeps the model's
// verdict on it once its Kc curve and stages are filled.
extern const std::string kCropTypeSql;
CropType cropType(const Statement& s);
void checkCropType(CropType& t);

struct StationRecord {
    int id = 0;
    std::string name;  // UTF-8
    std::optional<double> latitude;
};

// Every stored day of a station, from the first date it has a row for to the last, as the model
// reads them: unpacked and consecutive, the terms the model derives from a day's weather alone
// (model::deriveWeatherTerms) filled in at the station's latitude, so that a season is a span of
// them and no request copies or converts a day. A day the station lacks (no row, or a value
// missing) holds zeros and is not present.
struct StationWeather {
    int first = 0;  // serial day of days[0]
    std::vector<model::DayWeather> days;
    // Days present and modelled before index i, for i = 0..days.size(): a span's counts, and
    // whether a day is present, without looking at its days.
    std::vector<std::int32_t> presentBefore{0};
    std::vector<std::int32_t> modelledBefore{0};
    std::vector<int> completeYears;  // years with every day present, oldest first
    std::optional<double> latitude;  // where the terms were derived (none: left to the model)

    int size() const { return static_cast<int>(days.size()); }
    bool empty() const { return days.empty(); }
    // The index of a serial day, which may lie outside the record.
    int index(int day) const { return day - first; }
    bool present(int i) const {
        const auto u = static_cast<std::size_t>(i);
        return i >= 0 && i < size() && presentBefore[u + 1] != presentBefore[u];
    }
    bool modelled(int i) const {
        const auto u = static_cast<std::size_t>(i);
        return present(i) && modelledBefore[u + 1] != modelledBefore[u];
    }
    // Present and modelled days of the indexes [from, to), clipped to the record.
    int presentIn(int from, int to) const { return countIn(presentBefore, from, to); }
    int modelledIn(int from, int to) const { return countIn(modelledBefore, from, to); }

private:
    int countIn(const std::vector<std::int32_t>& before, int from, int to) const {
        from = std::clamp(from, 0, size());
        to = std::clamp(to, from, size());
        return before[static_cast<std::size_t>(to)] - before[static_cast<std::size_t>(from)];
    }
};

// Mean weather of each calendar day over a set of years, and an averaged climate laid out as
// consecutive dates (see weatherstore.h).
struct CalendarMeans;
struct AveragedYears;

class PlanCache {
public:
    struct Generation {
        std::uint64_t number = 0;
        // The store's count of weather writes when this generation was read (METADATOS
        // 'cambios_clima'), -1 where the store keeps none: the next generation takes over this
        // one's weather when the count has not moved.
        std::int64_t weatherWrites = -1;
        std::unordered_map<std::string, CropType> types;
        std::unordered_map<int, StationRecord> stations;
        std::mutex mutex;  // guards the maps below, filled as plans ask
        std::unordered_map<int, std::shared_ptr<const StationWeather>> weather;
        std::map<std::pair<int, std::vector<int>>, std::shared_ptr<const CalendarMeans>> means;
        // By station, years averaged and the first of the calendar years laid out.
        std::map<std::tuple<int, std::vector<int>, int>, std::shared_ptr<const AveragedYears>>
            averaged;
        // Scenario plans' setups by scenario key and station (scenarios.cpp).
        std::map<std::pair<std::string, int>, std::shared_ptr<const ScenarioSetup>> scenarios;
    };

    // The generation the connection's request sees, loaded through it when new. The connection's
    // lease holds it: the pointer stays valid until the connection goes back to its pool, and
    // later calls in the same lease cost no lock and no shared count.
    Generation* current(Connection& db);

    // Whether a plan of `station` (and of `scenario`, when not empty) at database generation
    // `generation` finds all it reads in memory: that generation loaded, the station's weather
    // in it and the scenario's setup for the station. Reads nothing from the store; a front
    // whose store answers over the network runs a plan that is not ready off its event loops.
    bool ready(std::uint64_t generation, int station, std::string_view scenario) const;

private:
    std::shared_ptr<Generation> latest(Connection& db, std::uint64_t number);

    std::mutex m_loadMutex;  // one loader of a new generation at a time
    mutable std::atomic<std::shared_ptr<Generation>> m_current;
};

// The cache of the connection's database, or nullptr for a connection opened on its own (those
// read the tables each time).
PlanCache* planCache(Connection& db);

// A station's weather, from the cache of its generation (loaded on first use, at the latitude the
// generation has for the station).
std::shared_ptr<const StationWeather> stationWeather(Connection& db, PlanCache::Generation& g,
                                                     int station);

}  // namespace server
