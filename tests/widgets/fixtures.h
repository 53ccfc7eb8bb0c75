#pragma once
// Small catalogues in memory: states with their stations nested, and a calendar-like table.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.h"

namespace fixtures {

// cdsEstado (ID_ESTADO, NOMBRE, dtsEstacion) and its detail cdsEstacion (ID_ESTACION, NOMBRE).
struct Estados {
    data::Dataset estado{"cdsEstado"};
    data::Dataset estacion{"cdsEstacion"};
    data::DataSource dsEstado{&estado};
    data::DataSource dsEstacion{&estacion};
    Estados();
};

// A calendar: NUMERO_RIEGO, FECHA_RIEGO, LAMINA ("#,##0.00"), ETAPA (string 51).
struct Calendario {
    struct Fila {
        int numero;
        double fecha;
        std::optional<double> lamina;
        std::string etapa;
    };
    data::Dataset ds{"cdsPredicciones"};
    data::DataSource source{&ds};
    Calendario();
    void open(const std::vector<Fila>& filas);
};

}  // namespace fixtures
