#pragma once
// The shared string table: every text cell refers to one entry by index. Written as SST with as
// many CONTINUE records as the strings need, and EXTSST, the index readers use to find a string
// without walking the whole table.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xls/biffstream.h"

namespace xls::detail {

class SharedStrings {
public:
    // Index of the string (UTF-8), adding it the first time it is seen. Counts every use.
    std::uint32_t add(std::string_view utf8);

    std::uint32_t uniqueCount() const { return static_cast<std::uint32_t>(m_strings.size()); }
    std::uint32_t totalCount() const { return m_total; }

    // Appends SST, its CONTINUE records and EXTSST.
    void write(BiffStream& out) const;

private:
    struct Bucket {
        std::uint32_t streamPos;
        std::uint16_t recordOffset;
    };

    std::vector<std::u16string> m_strings;
    std::unordered_map<std::string, std::uint32_t> m_index;
    std::uint32_t m_total = 0;
};

}  // namespace xls::detail
