#pragma once
// GetPlan: the irrigation calendar of one sown field, from the request's five path parameters to
// the result table.

#include <memory>
#include <string>
#include <vector>

#include "server/base/calendar.h"
#include "server/plan/model.h"
#include "server/plan/plancache.h"
#include "server/store/database.h"
#include "values/value.h"

namespace server {

// The five parameters as they arrive (decoded path segments).
struct PlanParams {
    std::string idTipo;
    std::string idEstacion;
    std::string fechaSiembra;
    std::string ha;
    std::string humedad;
};

// The crop type's parameters for the model, read for an edition: the cache's own record when the
// connection has a cache (valid while the connection's lease holds its generation, until it goes
// back to its pool), else read from the tables into a copy the pointer owns. Raises
// MethodError when the type is unknown, of another edition, lacks model parameters or has
// parameters the model refuses.
std::shared_ptr<const CropType> loadCropType(Connection& db, const std::string& idTipo,
                                             const std::string& edition);

// The fields of the result table.
std::vector<values::FieldDef> planFields();

// Raises BadRequest when a parameter does not convert and MethodError when the method refuses
// (unknown identifiers, values out of range, weather that does not cover the season). today is
// the server's date: "Promedio" calendars are dated in its year. With a scenario key
// (the sixth parameter of GetPlanEscenario) the weather is that climate scenario's, whatever the
// year; without one the year alone tells "Año" from "Promedio".
values::Packet getPlan(Connection& db, const PlanParams& params, const std::string& edition,
                       CivilDate today, const std::string* scenarioKey = nullptr);

// GetPlan's and GetBalance's whole answers, {"result":[<table>]}, as the client receives them;
// the same failures as getPlan and getBalance.
std::string planAnswer(Connection& db, const PlanParams& params, const std::string& edition,
                       CivilDate today, const std::string* scenarioKey = nullptr);
std::string balanceAnswer(Connection& db, const PlanParams& params, const std::string& edition,
                          CivilDate today, const std::string* scenarioKey = nullptr);

// The fields of GetBalance's table: one row per day of the season, from the sowing day on. FECHA
// (midnight), DDS (days after sowing, 0 on the sowing day), GD and DGCA (degree-days of the day
// and accumulated, C), ET0, KC, ETC (mm/d), LLUVIA and LLUVIA_EFECTIVA (mm), RAIZ (root depth,
// m), ADT and AFA (total and readily available water, mm), AGOTAMIENTO (root-zone depletion at
// the end of the day, mm), RIEGO (net irrigation applied that day, mm; 0 on other days), ETAPA,
// PERCOLACION_RIEGO (the irrigation that drained below the roots, mm: a system's minimum beyond
// the deficit). LLUVIA_EFECTIVA is net of the rain that drained, so the day's balance closes as
// AGOTAMIENTO = previous - LLUVIA_EFECTIVA - RIEGO + ETa + PERCOLACION_RIEGO, ETa <= ETC (on the
// sowing day the previous depletion is the sowing deficit down to the deepest roots).
std::vector<values::FieldDef> balanceFields();

// The daily water balance behind getPlan's calendar for the same inputs, with the same
// validation and failures: its irrigation days and depths are the calendar's rows.
values::Packet getBalance(Connection& db, const PlanParams& params, const std::string& edition,
                          CivilDate today, const std::string* scenarioKey = nullptr);

}  // namespace server
