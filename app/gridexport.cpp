#include "gridexport.h"

#include "data/platform.h"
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
        return data::ansiToUtf8(data::dateToString(*d, data::formatSettings()));
    }
    return data::ansiToUtf8(data::formatFloat(column.displayFormat, *d));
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

}  // namespace

void ExportGridToExcel(const QString& AFileName, const widgets::DBGrid& AGrid, bool AExpand,
                       bool ASaveAll, bool AUseNativeFormat, const QString& AFileExt) {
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
            // Without native cells the footer holds the texts the grid's footer shows.
            if (!AUseNativeFormat && i < view.footerTexts.size() && !view.footerTexts[i].empty()) {
                footer.emplace_back(view.footerTexts[i]);
            } else {
                footer.push_back(cell(view.columns[i], view.footer[i], AUseNativeFormat));
            }
        }
        sheet.footer = std::move(footer);
    }
    xls::saveWorkbook(finalName, sheet);
}
