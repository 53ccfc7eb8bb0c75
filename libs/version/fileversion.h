#pragma once
// The version block of an executable file, in the two steps the Windows services take: its size,
// then a copy. Any ELF or PE file can be read on Linux; on Windows the system services read it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "version/bytesource.h"

namespace version {

// Size in bytes of the file's version block; 0 when the file cannot be read, has no block, or
// the block is truncated or malformed.
std::uint32_t fileVersionInfoSize(const std::filesystem::path& file);

// Copies the block into buffer, resized to the block's size. False, with buffer emptied, when
// fileVersionInfoSize would give 0.
bool fileVersionInfo(const std::filesystem::path& file, std::vector<std::uint8_t>& buffer);

// The well-formed block inside an image already in memory (or any other source), or nothing.
std::optional<std::vector<std::uint8_t>> readVersionBlock(const ByteSource& image);

}  // namespace version
