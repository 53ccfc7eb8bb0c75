#pragma once
// What the planner's season hands to the writers of its answers (answers.cpp): a header of the
// plan folder's own, not part of its interface.

#include <memory>
#include <string>
#include <vector>

#include "server/base/calendar.h"
#include "server/plan/model.h"
#include "server/plan/plancache.h"
#include "values/value.h"

namespace server {

// The request's five parameters, converted and checked.
struct Parsed {
    std::string idTipo;
    int idEstacion = 0;
    CivilDate sowing;
    double ha = 0;
    double humedad = 0;
};

// One season of the water balance for the request's inputs: the calendar and the daily balance
// are both read from it, so their irrigations cannot disagree.
struct Season {
    Parsed input;
    std::string notice;
    model::PlanResult plan;
    std::shared_ptr<const CropType> crop;     // holds `stages`
    const std::vector<model::Stage>& stages;  // the crop type's, where the cache keeps them
    double gddTotal = 0;      // stages follow development: relative development times this
    std::string calibration;  // the station lies outside the crop's calibration climate
};

// The calendar (one row per irrigation) and the daily balance (one row per day) of a season: as
// packets for the JSON library to encode, and as the answer's text, {"result":[<table>]}, the
// same JSON value written straight into one string.
values::Packet planPacket(const Season& season);
values::Packet balancePacket(const Season& season);
std::string planText(const Season& season);
std::string balanceText(const Season& season);

}  // namespace server
