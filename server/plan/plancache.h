#pragma once
// What a plan reads, held in memory beside the database: the crop types with their models, the
// stations, and each station's daily weather packed in eight bytes a day. Everything belongs to
// one generation of the database (Database::generation): a commit anywhere, by this server or
// another process, starts a new one and the old copy is dropped when its last reader is done.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/plan/model.h"
#include "server/store/database.h"

namespace server {

struct ScenarioSetup;

// A crop type as the plan needs it, with what is missing left for the caller to word.
struct CropRecord {
    std::string name;  // UTF-8
    std::string edition;
    bool complete = false;      // PRMAX, TUMAX, TUMIN and a model are all there
    model::CropParams params;   // Kc curve and stages filled by the caller
    double minNetDepthMm = 0;   // the smallest net depth its irrigation system applies
    double wettedFraction = 1;  // drip: the fraction of the area its emitters wet
    int dripIntervalDays = 0;   // drip: its design interval; 0 for other systems
};

// One crop type with its model and system, by ID_TIPO; cropRecord reads a row of it (or of the
// same columns followed by ID_TIPO, for all types at once).
extern const std::string kCropTypeSql;
CropRecord cropRecord(const Statement& s);

struct StationRecord {
    int id = 0;
    std::string name;  // UTF-8
    std::optional<double> latitude;
};

// One day of a station in tenths, as stored.
struct PackedDay {
    static constexpr std::int16_t kMissing = INT16_MIN;
    std::int16_t tmax10 = kMissing;
    std::int16_t tmin10 = kMissing;
    std::int16_t precip10 = kMissing;
    std::uint8_t modelled = 0;
    bool present() const {
        return tmax10 != kMissing && tmin10 != kMissing && precip10 != kMissing;
    }
};

// Every stored day of a station, from the first date it has a row for to the last.
struct StationWeather {
    int first = 0;  // serial day of days[0]
    std::vector<PackedDay> days;
    std::vector<int> completeYears;  // years with every day present, oldest first
    bool empty() const { return days.empty(); }
    const PackedDay* at(int day) const {
        const int i = day - first;
        return i >= 0 && i < static_cast<int>(days.size()) ? &days[static_cast<std::size_t>(i)]
                                                           : nullptr;
    }
};

// Mean weather of each calendar day over a set of years (see weatherstore.h).
struct CalendarMeans;

class PlanCache {
public:
    struct Generation {
        std::uint64_t number = 0;
        std::unordered_map<std::string, CropRecord> types;
        std::unordered_map<int, StationRecord> stations;
        std::mutex mutex;  // guards the maps below, filled as plans ask
        std::unordered_map<int, std::shared_ptr<const StationWeather>> weather;
        std::map<std::pair<int, std::vector<int>>, std::shared_ptr<const CalendarMeans>> means;
        // Scenario plans' setups by scenario key and station (scenarios.cpp).
        std::map<std::pair<std::string, int>, std::shared_ptr<const ScenarioSetup>> scenarios;
    };

    // The generation the connection's request sees, loaded through it when new. The connection's
    // lease holds it: the pointer stays valid until the connection goes back to its pool, and
    // later calls in the same lease cost no lock and no shared count.
    Generation* current(Connection& db);

private:
    std::shared_ptr<Generation> latest(Connection& db, std::uint64_t number);

    std::mutex m_loadMutex;  // one loader of a new generation at a time
    std::atomic<std::shared_ptr<Generation>> m_current;
};

// The cache of the connection's database, or nullptr for a connection opened on its own (those
// read the tables each time).
PlanCache* planCache(Connection& db);

// A station's weather, from the cache of its generation (loaded on first use). nullptr when a
// stored value does not fit the packed form: the caller reads the table instead.
std::shared_ptr<const StationWeather> stationWeather(Connection& db, PlanCache::Generation& g,
                                                     int station);

}  // namespace server
