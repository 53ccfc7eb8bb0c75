#include "version/fileversion.h"

#include "version/locator.h"
#include "version/versionblock.h"

#include "version/winapi.h"

namespace version {

std::optional<std::vector<std::uint8_t>> readVersionBlock(const ByteSource& image) {
    const auto range = locateVersionBlock(image);
    // wLength is 16 bits wide, so a block never needs more than 64 KiB of its place; padding
    // after it (a section's alignment, a sanitizer's red zone) is not part of it.
    if (!range || range->size == 0) {
        return std::nullopt;
    }
    const std::size_t cap = range->size < 0xFFFF ? static_cast<std::size_t>(range->size) : 0xFFFF;
    auto bytes = image.bytes(range->offset, cap);
    std::uint32_t length = 0;
    if (bytes.empty() || !isVersionBlock(bytes, &length)) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

#ifdef _WIN32

std::uint32_t fileVersionInfoSize(const std::filesystem::path& file) {
    DWORD handle = 0;
    return GetFileVersionInfoSizeW(file.c_str(), &handle);
}

bool fileVersionInfo(const std::filesystem::path& file, std::vector<std::uint8_t>& buffer) {
    buffer.assign(fileVersionInfoSize(file), 0);
    if (buffer.empty() ||
        !GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(buffer.size()), buffer.data())) {
        buffer.clear();
        return false;
    }
    return true;
}

#else

std::uint32_t fileVersionInfoSize(const std::filesystem::path& file) {
    const FileSource source(file);
    const auto block = source.isOpen() ? readVersionBlock(source) : std::nullopt;
    return block ? static_cast<std::uint32_t>(block->size()) : 0;
}

bool fileVersionInfo(const std::filesystem::path& file, std::vector<std::uint8_t>& buffer) {
    const FileSource source(file);
    auto block = source.isOpen() ? readVersionBlock(source) : std::nullopt;
    if (!block) {
        buffer.clear();
        return false;
    }
    buffer = std::move(*block);
    return true;
}

#endif

}  // namespace version
