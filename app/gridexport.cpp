#include "gridexport.h"

#include <QString>
#include <algorithm>

#include "data/dataset.h"
#include "formats/formats.h"
#include "widgets/dbgrid.h"
#include "xls/workbook.h"

namespace {

xls::CellKind cellKind(widgets::ColumnKind kind) {
    switch (kind) {
        case widgets::ColumnKind::Integer:
            return xls::CellKind::Integer;
        case widgets::ColumnKind::Number:
            return xls::CellKind::Number;
        case widgets::ColumnKind::Date:
            return xls::CellKind::Date;
        default:
            return xls::CellKind::Text;
    }
}

// The text the grid shows for a native value, for exports that keep no native cells.
std::string shownText(const widgets::GridSnapshot::Column& column, const widgets::GridValue& v) {
    const auto* d = std::get_if<double>(&v);
    if (d == nullptr) {
        const auto* s = std::get_if<std::string>(&v);
        return s ? *s : std::string();
    }
    if (column.kind == widgets::ColumnKind::Date) {
        return formats::dateToString(*d, formats::formatSettings());
    }
    return formats::formatFloat(column.displayFormat, *d);
}

xls::Cell cell(const widgets::GridSnapshot::Column& column, const widgets::GridValue& v,
               bool native) {
    if (std::holds_alternative<std::monostate>(v)) {
        return std::monostate{};
    }
    if (!native) {
        return shownText(column, v);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        if (column.kind == widgets::ColumnKind::Date) {
            return xls::DateValue{*d};
        }
        return *d;
    }
    return std::get<std::string>(v);
}

// A column as wide as its longest text needs, its bold caption included: the view's widths are
// those of the screen's smaller font (a caption cut there shows whole in its hint, not on paper),
// and its last column takes whatever room the window has, which means nothing on paper.
void FitWidths(const widgets::GridSnapshot& view, xls::Sheet& sheet) {
    // Pixels per character of the workbook's default font (Arial 10), of its bold captions, and
    // the cell's padding.
    constexpr int kCharPixels = 7;
    constexpr int kBoldCharPixels = 8;
    constexpr int kPadding = 10;
    for (std::size_t i = 0; i < sheet.columns.size() && i < view.columns.size(); ++i) {
        qsizetype longest = 0;
        for (const auto& row : view.rows) {
            if (i < row.size())
                longest = std::max(
                    longest, QString::fromStdString(shownText(view.columns[i], row[i])).size());
        }
        if (i < view.footerTexts.size())
            longest = std::max(longest, QString::fromStdString(view.footerTexts[i]).size());
        const int caption = static_cast<int>(view.columns[i].caption.size()) * kBoldCharPixels;
        sheet.columns[i].widthPixels =
            std::max(caption, static_cast<int>(longest) * kCharPixels) + kPadding;
    }
}

}  // namespace

xls::Sheet BalanceSheet(const data::Dataset& ABalance) {
    struct Col {
        const char* field;
        const char* caption;
        xls::CellKind kind;
        int width;
    };
    static const Col cols[] = {
        {"FECHA", "Fecha", xls::CellKind::Date, 60},
        {"DDS", "DDS", xls::CellKind::Integer, 40},
        {"GD", "GD (°C)", xls::CellKind::Number, 57},
        {"DGCA", "GDA (°C)", xls::CellKind::Number, 57},
        {"ET0", "ET0 (mm)", xls::CellKind::Number, 60},
        {"KC", "Kc", xls::CellKind::Number, 45},
        {"ETC", "ETc (mm)", xls::CellKind::Number, 60},
        {"LLUVIA", "Lluvia (mm)", xls::CellKind::Number, 70},
        {"LLUVIA_EFECTIVA", "Lluvia efectiva (mm)", xls::CellKind::Number, 110},
        {"RAIZ", "Raíz (m)", xls::CellKind::Number, 55},
        {"ADT", "ADT (mm)", xls::CellKind::Number, 65},
        {"AFA", "AFA (mm)", xls::CellKind::Number, 65},
        {"AGOTAMIENTO", "Agotamiento (mm)", xls::CellKind::Number, 100},
        {"RIEGO", "Riego neto (mm)", xls::CellKind::Number, 90},
        {"ETAPA", "Etapa fenológica", xls::CellKind::Text, 150},
    };
    xls::Sheet sheet;
    sheet.name = "balance";
    std::vector<int> index;
    for (const Col& c : cols) {
        xls::Column column;
        column.caption = c.caption;
        column.kind = c.kind;
        column.numberFormat = c.kind == xls::CellKind::Number ? "#,##0.00" : "";
        column.widthPixels = c.width;
        sheet.columns.push_back(std::move(column));
        index.push_back(ABalance.fieldByName(c.field).index());
    }
    if (!ABalance.active()) {
        return sheet;
    }
    for (int r = 0; r < ABalance.recordCount(); ++r) {
        std::vector<xls::Cell> cells;
        for (std::size_t c = 0; c < index.size(); ++c) {
            const values::Value& v = ABalance.valueAt(r, index[c]);
            if (const auto* d = std::get_if<double>(&v)) {
                if (cols[c].kind == xls::CellKind::Date) {
                    cells.emplace_back(xls::DateValue{*d});
                } else {
                    cells.emplace_back(*d);
                }
            } else if (const auto* i = std::get_if<std::int32_t>(&v)) {
                cells.emplace_back(static_cast<double>(*i));
            } else if (const auto* s = std::get_if<std::string>(&v)) {
                cells.emplace_back(QString::fromStdString(*s).toUpper().toStdString());
            } else {
                cells.emplace_back(std::monostate{});
            }
        }
        sheet.rows.push_back(std::move(cells));
    }
    return sheet;
}

void ExportGridToExcel(const QString& AFileName, const widgets::DBGrid& AGrid, bool AExpand,
                       bool ASaveAll, bool AUseNativeFormat, const QString& AFileExt,
                       const data::Dataset* ABalance, const QStringList& ANotas) {
    // The calendar view has no groups to expand, and the snapshot always holds every record.
    (void)AExpand;
    (void)ASaveAll;
    const std::string finalName =
        xls::forceExtension(AFileName.toStdString(), AFileExt.toStdString());
    const widgets::GridSnapshot view = AGrid.snapshot();

    xls::Sheet sheet;
    sheet.name = xls::sheetNameFromFileName(finalName);
    for (const auto& c : view.columns) {
        xls::Column column;
        column.caption = c.caption.toStdString();
        column.kind = cellKind(c.kind);
        // A date column shows the date only, as the grid does; numbers keep the grid's format.
        if (c.kind == widgets::ColumnKind::Number || c.kind == widgets::ColumnKind::Integer) {
            column.numberFormat = c.displayFormat;
        }
        column.widthPixels = c.width;
        sheet.columns.push_back(std::move(column));
    }
    FitWidths(view, sheet);
    sheet.rows.reserve(view.rows.size());
    for (const auto& row : view.rows) {
        std::vector<xls::Cell> cells;
        cells.reserve(row.size());
        for (std::size_t i = 0; i < row.size() && i < view.columns.size(); ++i) {
            cells.push_back(cell(view.columns[i], row[i], AUseNativeFormat));
        }
        sheet.rows.push_back(std::move(cells));
    }
    if (view.showFooter) {
        std::vector<xls::Cell> footer;
        for (std::size_t i = 0; i < view.footer.size() && i < view.columns.size(); ++i) {
            // Without native cells the footer holds the texts the grid's footer shows; with them,
            // a column without a summary keeps its caption ("Totales").
            const bool texto =
                !AUseNativeFormat || std::holds_alternative<std::monostate>(view.footer[i]);
            if (texto && i < view.footerTexts.size() && !view.footerTexts[i].empty()) {
                footer.emplace_back(view.footerTexts[i]);
            } else {
                footer.push_back(cell(view.columns[i], view.footer[i], AUseNativeFormat));
            }
        }
        sheet.footer = std::move(footer);
    }
    for (const QString& nota : ANotas) {
        sheet.notes.push_back(nota.toStdString());
    }
    if (ABalance != nullptr && ABalance->active()) {
        xls::saveWorkbook(finalName, std::vector<xls::Sheet>{sheet, BalanceSheet(*ABalance)});
    } else {
        xls::saveWorkbook(finalName, sheet);
    }
}
