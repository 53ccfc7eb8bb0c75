#pragma once
// Fonts, number formats and cell formats (XF records) of the workbook.
//
// The look follows the table on screen: Tahoma 8 for the cells and the same font in bold for the
// header. The XF table starts with the fifteen style XFs and the default cell XF that every BIFF8
// workbook carries (indices 0 to 15); the formats the sheet uses follow from index 16 on.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "xls/biffstream.h"

namespace xls::detail {

struct CellStyle {
    bool bold = false;
    bool topBorder = false;
    std::string numberFormat;  // "" is General

    auto operator<=>(const CellStyle&) const = default;
};

class StyleTable {
public:
    // The XF index of a style, adding it the first time it is asked for.
    std::uint16_t xfFor(const CellStyle& style);

    // Appends FONT, FORMAT, XF and STYLE records, in the order the workbook globals need them.
    void write(BiffStream& out) const;

private:
    std::uint16_t formatIndex(const std::string& numberFormat);

    std::vector<CellStyle> m_styles;  // XF 16 onwards
    std::map<CellStyle, std::uint16_t> m_xfs;
    std::map<std::string, std::uint16_t> m_customFormats;
    std::vector<std::uint16_t> m_formatOfXf;  // parallel to m_styles
};

}  // namespace xls::detail
