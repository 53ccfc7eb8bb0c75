#pragma once
// The workbook stream as it is built: BIFF8 records (a 16-bit type, a 16-bit length and at most
// 8,224 bytes of data, all little-endian) appended to one byte string, which the compound file
// then stores as the stream "Workbook".

#include <cstdint>
#include <string>
#include <string_view>

namespace xls::detail {

// Little-endian bytes of one record's data.
class ByteBuffer {
public:
    void u8(std::uint8_t v) { m_bytes.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void f64(double v);
    void zeros(std::size_t count) { m_bytes.append(count, '\0'); }
    void bytes(std::string_view raw) { m_bytes.append(raw); }
    // The characters of a BIFF8 unicode string (no length, no option byte): one byte each when
    // compressed, else UTF-16LE.
    void chars(std::u16string_view text, bool compressed);

    std::size_t size() const { return m_bytes.size(); }
    const std::string& data() const { return m_bytes; }
    void clear() { m_bytes.clear(); }

private:
    std::string m_bytes;
};

// True when every character fits in one byte, so the string may be stored compressed.
bool fitsCompressed(std::u16string_view text);

// XLUnicodeString: 16-bit length, option byte, characters (record data for FORMAT and the like).
void putUnicodeString(ByteBuffer& out, std::u16string_view text);
// ShortXLUnicodeString: 8-bit length, option byte, characters (font and sheet names).
void putShortUnicodeString(ByteBuffer& out, std::u16string_view text);

class BiffStream {
public:
    static constexpr std::size_t kMaxRecordData = 8224;

    // Appends one record; data longer than a record may hold is a writer bug and throws
    // std::logic_error.
    void record(std::uint16_t type, const ByteBuffer& data);
    void record(std::uint16_t type) { record(type, ByteBuffer{}); }
    void patchU32(std::size_t offset, std::uint32_t v);

    std::size_t size() const { return m_bytes.size(); }
    const std::string& data() const { return m_bytes; }

private:
    std::string m_bytes;
};

}  // namespace xls::detail
