#pragma once
// Random access to the bytes of an executable. The locators read headers through it, so a large
// program file is never loaded whole just to find a block of a few hundred bytes.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "version/bytes.h"

namespace version {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills out with n bytes from offset; false (and nothing promised about out) when the range
    // is not inside the source or cannot be read.
    virtual bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const = 0;

    // n bytes from offset, or an empty vector when they cannot be read.
    std::vector<std::uint8_t> bytes(std::uint64_t offset, std::size_t n) const;
    bool contains(std::uint64_t offset, std::uint64_t n) const {
        return offset <= size() && n <= size() - offset;
    }
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(Bytes bytes) : m_bytes(bytes) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const override;

private:
    Bytes m_bytes;
};

class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::filesystem::path& file);
    bool isOpen() const { return m_open; }
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const override;

private:
    mutable std::ifstream m_stream;
    std::uint64_t m_size = 0;
    bool m_open = false;
};

}  // namespace version
