#include "wire/methods.h"

namespace wire {

namespace {

bool isInput(values::ParamDirection d) {
    return d == values::ParamDirection::Input || d == values::ParamDirection::InputOutput;
}

}  // namespace

std::string ServerMethodDef::commandText() const {
    return std::string(className) + "." + name;
}

std::size_t ServerMethodDef::inputCount() const {
    std::size_t n = 0;
    for (const auto& p : params) {
        n += isInput(p.direction) ? 1 : 0;
    }
    return n;
}

std::string ServerMethodDef::inputNames() const {
    std::string out;
    for (const auto& p : params) {
        if (isInput(p.direction)) {
            out += (out.empty() ? "" : ", ") + std::string(p.name);
        }
    }
    return out;
}

void ServerMethodDef::declare(values::Params& target) const {
    for (const auto& p : params) {
        target.createParam(p.type, p.name, p.direction, p.precision);
    }
}

namespace {

// The plan-shaped methods' parameters, with the scenario's key or without.
std::vector<MethodParam> planParams(bool withScenario) {
    using values::ParamDirection;
    using values::ParamType;
    // The keys are declared 2000 characters wide, as wide-string parameters are by default.
    std::vector<MethodParam> params = {
        {"idTipo", ParamType::WideString, ParamDirection::Input, 2000},
        {"idEstacion", ParamType::WideString, ParamDirection::Input, 2000},
        {"FechaSiembra", ParamType::DateTime, ParamDirection::Input},
        {"ha", ParamType::Double, ParamDirection::Input},
        {"humedad", ParamType::Double, ParamDirection::Input}};
    if (withScenario) {
        params.push_back({"escenario", ParamType::WideString, ParamDirection::Input, 2000});
    }
    params.push_back({"ReturnParameter", ParamType::DataSet, ParamDirection::Result});
    return params;
}

}  // namespace

const ServerMethodDef& getPlanMethod() {
    static const ServerMethodDef def{"TsmModulo", "GetPlan", planParams(false)};
    return def;
}

const ServerMethodDef& getBalanceMethod() {
    static const ServerMethodDef def{"TsmModulo", "GetBalance", planParams(false)};
    return def;
}

const ServerMethodDef& getPlanScenarioMethod() {
    static const ServerMethodDef def{"TsmModulo", "GetPlanEscenario", planParams(true)};
    return def;
}

const ServerMethodDef& getBalanceScenarioMethod() {
    static const ServerMethodDef def{"TsmModulo", "GetBalanceEscenario", planParams(true)};
    return def;
}

const ServerMethodDef& getScenariosMethod() {
    static const ServerMethodDef def{
        "TsmModulo",
        "GetEscenarios",
        {{"ReturnParameter", values::ParamType::DataSet, values::ParamDirection::Result}}};
    return def;
}

}  // namespace wire
