#pragma once
// The planning server's own methods, declared once for the client (the server-method command and
// the plan dataset's parameters) and the server (how many path segments a call must carry, and
// their names in its error messages): class, name and parameters in the server's order.

#include <cstddef>
#include <string>
#include <vector>

#include "values/params.h"

namespace wire {

struct MethodParam {
    const char* name;
    values::ParamType type;
    values::ParamDirection direction;
    int precision = 0;
};

struct ServerMethodDef {
    const char* className;
    const char* name;
    std::vector<MethodParam> params;

    // "<class>.<name>".
    std::string commandText() const;
    // The input parameters (Input and InputOutput): the path segments of a call.
    std::size_t inputCount() const;
    // Their names, comma-separated: "idTipo, idEstacion, ...".
    std::string inputNames() const;
    // Creates the parameters on params, in order.
    void declare(values::Params& params) const;
};

// TsmModulo.GetPlan(idTipo, idEstacion: wide strings; FechaSiembra: date-time; ha, humedad:
// doubles) returning the calendar table.
const ServerMethodDef& getPlanMethod();
// TsmModulo.GetBalance, the same parameters, returning the season's daily balance.
const ServerMethodDef& getBalanceMethod();
// GetPlanEscenario and GetBalanceEscenario: the same five, then escenario (wide string), the key
// of a climate scenario.
const ServerMethodDef& getPlanScenarioMethod();
const ServerMethodDef& getBalanceScenarioMethod();
// TsmModulo.GetEscenarios(): the table of climate scenarios.
const ServerMethodDef& getScenariosMethod();

}  // namespace wire
