#include "xls/biffstream.h"

#include <bit>
#include <stdexcept>

namespace xls::detail {

void ByteBuffer::u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v & 0xFF));
    u8(static_cast<std::uint8_t>(v >> 8));
}

void ByteBuffer::u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v & 0xFFFF));
    u16(static_cast<std::uint16_t>(v >> 16));
}

void ByteBuffer::f64(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    u32(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
    u32(static_cast<std::uint32_t>(bits >> 32));
}

void ByteBuffer::chars(std::u16string_view text, bool compressed) {
    for (const char16_t c : text) {
        if (compressed) {
            u8(static_cast<std::uint8_t>(c));
        } else {
            u16(static_cast<std::uint16_t>(c));
        }
    }
}

bool fitsCompressed(std::u16string_view text) {
    for (const char16_t c : text) {
        if (c > 0xFF) {
            return false;
        }
    }
    return true;
}

void putUnicodeString(ByteBuffer& out, std::u16string_view text) {
    const bool compressed = fitsCompressed(text);
    out.u16(static_cast<std::uint16_t>(text.size()));
    out.u8(compressed ? 0x00 : 0x01);
    out.chars(text, compressed);
}

void putShortUnicodeString(ByteBuffer& out, std::u16string_view text) {
    const bool compressed = fitsCompressed(text);
    out.u8(static_cast<std::uint8_t>(text.size()));
    out.u8(compressed ? 0x00 : 0x01);
    out.chars(text, compressed);
}

void BiffStream::record(std::uint16_t type, const ByteBuffer& data) {
    if (data.size() > kMaxRecordData) {
        throw std::logic_error("BIFF record longer than 8224 bytes");
    }
    ByteBuffer header;
    header.u16(type);
    header.u16(static_cast<std::uint16_t>(data.size()));
    m_bytes += header.data();
    m_bytes += data.data();
}

void BiffStream::patchU32(std::size_t offset, std::uint32_t v) {
    ByteBuffer bytes;
    bytes.u32(v);
    m_bytes.replace(offset, 4, bytes.data());
}

}  // namespace xls::detail
