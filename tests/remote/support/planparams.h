#pragma once
// The parameters of the plan request, declared as the data module declares them.

#include "remote/servermethod.h"

namespace testsupport {

inline void declarePlanParams(remote::ServerMethod& ssm) {
    ssm.setCommandText("TsmModulo.GetPlan");
    auto& p = ssm.params();
    p.createParam(data::ParamType::WideString, "idTipo", data::ParamDirection::Input);
    p.createParam(data::ParamType::WideString, "idEstacion", data::ParamDirection::Input);
    p.createParam(data::ParamType::DateTime, "FechaSiembra", data::ParamDirection::Input);
    p.createParam(data::ParamType::Double, "ha", data::ParamDirection::Input);
    p.createParam(data::ParamType::Double, "humedad", data::ParamDirection::Input);
    p.createParam(data::ParamType::DataSet, "ReturnParameter", data::ParamDirection::Result);
}

}  // namespace testsupport
