#pragma once
// The calendar grid as the program exports it: seven columns with the grid's captions, formats and
// widths, rows of made-up irrigations and the footer of totals. Shared by the tests and the
// benchmark (whose Perl twin, bench/xls/writeexcel.pl, writes the same cells).

#include <string>
#include <vector>

#include "xls/sheet.h"

namespace xlstest {

inline xls::Sheet calendarSheet(std::size_t rows) {
    xls::Sheet s;
    s.name = "Lote 3";
    s.columns = {
        {"No. de riego", xls::CellKind::Integer, "", 0},
        {"Fecha", xls::CellKind::Date, "", 60},
        {"Lamina neta (cm)", xls::CellKind::Number, "#,##0.00", 91},
        {"Lamina bruta (cm)", xls::CellKind::Number, "#,##0.00", 95},
        {"Tiempo de riego (h)", xls::CellKind::Number, "#,##0.00", 98},
        {"GDA (°C)", xls::CellKind::Number, "#,##0.00", 57},
        {"Etapa fenológica", xls::CellKind::Text, "", 0},
    };
    const char* stages[] = {"EMERGENCIA", "ESPIGAMIENTO", "FLORACIÓN", "MADUREZ FISIOLÓGICA"};
    s.rows.reserve(rows);
    double net = 0, gross = 0, dgca = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const double lamina = 6.5 + 0.37 * static_cast<double>(i % 17);
        const double bruta = lamina / 0.65;
        const double tiempo = ((bruta * 12.5) / 80) * 27.77777777777778;
        dgca += 37.3 + static_cast<double>(i % 5);
        net += lamina;
        gross += bruta;
        s.rows.push_back({static_cast<double>(i + 1),
                          xls::DateValue{45366.0 + static_cast<double>(i)}, lamina, bruta, tiempo,
                          dgca, std::string(stages[i % 4])});
    }
    s.footer = std::vector<xls::Cell>{static_cast<double>(rows), {}, net, gross, {}, dgca, {}};
    return s;
}

}  // namespace xlstest
