#include "version/bytesource.h"

#include <cstring>
#include <system_error>

namespace version {

std::vector<std::uint8_t> ByteSource::bytes(std::uint64_t offset, std::size_t n) const {
    std::vector<std::uint8_t> out(n);
    if (!read(offset, out.data(), n)) {
        out.clear();
    }
    return out;
}

bool MemorySource::read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
    if (!contains(offset, n)) {
        return false;
    }
    if (n > 0) {
        std::memcpy(out, m_bytes.data() + offset, n);
    }
    return true;
}

FileSource::FileSource(const std::filesystem::path& file) {
    std::error_code ec;
    // A folder or a device opens as a stream too; only a regular file is an executable.
    if (!std::filesystem::is_regular_file(file, ec)) {
        return;
    }
    m_stream.open(file, std::ios::binary);
    if (!m_stream) {
        return;
    }
    m_stream.seekg(0, std::ios::end);
    const auto end = m_stream.tellg();
    if (end < 0) {
        return;
    }
    m_size = static_cast<std::uint64_t>(end);
    m_open = true;
}

bool FileSource::read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
    if (!m_open || !contains(offset, n)) {
        return false;
    }
    m_stream.clear();
    m_stream.seekg(static_cast<std::streamoff>(offset));
    m_stream.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(m_stream.gcount()) == n;
}

}  // namespace version
