#include "xls/sharedstrings.h"

#include <algorithm>

#include "xls/utf8.h"

namespace xls::detail {

namespace {

constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kExtSst = 0x00FF;
constexpr std::size_t kMaxBuckets = 128;
constexpr std::size_t kMinStringsPerBucket = 8;
constexpr std::size_t kStringHeader = 3;  // 16-bit length and option byte

// Fills SST and CONTINUE records in turn. A string's length and option byte never straddle two
// records; its characters may, and then the next record opens with a fresh option byte.
class SstSplitter {
public:
    SstSplitter(BiffStream& out, std::uint32_t total, std::uint32_t unique) : m_out(out) {
        m_data.u32(total);
        m_data.u32(unique);
    }

    // Where the next string will start: its offset in the stream and in its record (header
    // included), once room for its header and first character is ensured.
    void reserveStart(std::size_t firstCharBytes, std::uint32_t& streamPos, std::uint16_t& offset) {
        if (m_data.size() + kStringHeader + firstCharBytes > BiffStream::kMaxRecordData) {
            flush();
        }
        offset = static_cast<std::uint16_t>(4 + m_data.size());
        streamPos = static_cast<std::uint32_t>(m_out.size() + offset);
    }

    void put(std::u16string_view text) {
        const bool compressed = fitsCompressed(text);
        const std::size_t charBytes = compressed ? 1 : 2;
        m_data.u16(static_cast<std::uint16_t>(text.size()));
        m_data.u8(compressed ? 0x00 : 0x01);
        while (!text.empty()) {
            std::size_t room = (BiffStream::kMaxRecordData - m_data.size()) / charBytes;
            std::size_t count = std::min(room, text.size());
            if (count < text.size() && count > 0 && isHighSurrogate(text[count - 1])) {
                --count;  // a surrogate pair stays in one record
            }
            m_data.chars(text.substr(0, count), compressed);
            text.remove_prefix(count);
            if (!text.empty()) {
                flush();
                m_data.u8(compressed ? 0x00 : 0x01);
            }
        }
    }

    void finish() { flush(); }

private:
    void flush() {
        m_out.record(m_first ? kSst : kContinue, m_data);
        m_first = false;
        m_data.clear();
    }

    BiffStream& m_out;
    ByteBuffer m_data;
    bool m_first = true;
};

}  // namespace

std::uint32_t SharedStrings::add(std::string_view utf8) {
    ++m_total;
    const auto [it, inserted] =
        m_index.try_emplace(std::string(utf8), static_cast<std::uint32_t>(m_strings.size()));
    if (inserted) {
        m_strings.push_back(utf8ToUtf16(utf8));
    }
    return it->second;
}

void SharedStrings::write(BiffStream& out) const {
    const std::size_t perBucket =
        std::max(kMinStringsPerBucket, (m_strings.size() + kMaxBuckets - 1) / kMaxBuckets);
    std::vector<Bucket> buckets;
    SstSplitter sst(out, m_total, uniqueCount());
    for (std::size_t i = 0; i < m_strings.size(); ++i) {
        const std::u16string& s = m_strings[i];
        Bucket start{};
        sst.reserveStart(s.empty() || fitsCompressed(s) ? 1 : 2, start.streamPos,
                         start.recordOffset);
        if (i % perBucket == 0) {
            buckets.push_back(start);
        }
        sst.put(s);
    }
    sst.finish();

    ByteBuffer ext;
    ext.u16(static_cast<std::uint16_t>(perBucket));
    for (const Bucket& b : buckets) {
        ext.u32(b.streamPos);
        ext.u16(b.recordOffset);
        ext.u16(0);
    }
    out.record(kExtSst, ext);
}

}  // namespace xls::detail
