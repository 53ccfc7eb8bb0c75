#pragma once
// Finds where an executable keeps its version block: in an ELF file, the section of that name
// (allocated, so `strip` keeps it); in a PE file, the RT_VERSION entry of the resource directory.
// The result is only a place in the file; whether the bytes there are a well-formed block is for
// the block parser to say.

#include <cstdint>
#include <optional>

#include "version/bytesource.h"

namespace version {

inline constexpr char kElfSectionName[] = ".tovenal_version";

struct Range {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

std::optional<Range> locateInElf(const ByteSource& file);
std::optional<Range> locateInPe(const ByteSource& file);

// Either of the above, chosen by the file's magic number.
std::optional<Range> locateVersionBlock(const ByteSource& file);

}  // namespace version
