#pragma once
// Queries on a VS_VERSIONINFO block: a tree of nodes, each { wLength, wValueLength, wType,
// UTF-16LE key, value, children }, every part aligned to 32 bits from the start of the block.
// Nothing here trusts the block: a truncated or malformed one makes a query fail, never read past
// the end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "version/bytes.h"

namespace version {

// The fixed part of a block ("\"), thirteen 32-bit values.
struct FixedFileInfo {
    std::uint32_t signature = 0;  // 0xFEEF04BD
    std::uint32_t strucVersion = 0;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
};
constexpr std::uint32_t kFixedFileInfoSize = 52;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// The value of one node. For a text node (wType 1) the bytes are UTF-16LE units.
struct Value {
    const std::uint8_t* data = nullptr;  // points into the queried block
    std::uint32_t size = 0;              // bytes, cut to the node's own length
    bool text = false;
};

// True when the bytes start with a well-formed root node keyed "VS_VERSION_INFO" that fits in
// them. Returns the root's wLength through length.
bool isVersionBlock(Bytes block, std::uint32_t* length = nullptr);

// The node at a path such as "\", "\VarFileInfo\Translation" or
// "\StringFileInfo\040904E4\FileVersion". Empty path parts are skipped and keys compare without
// regard to ASCII case, as Windows does.
std::optional<Value> queryBlock(Bytes block, std::u16string_view subBlock);

// The same query through the platform's service where there is one (VerQueryValueW on Windows).
std::optional<Value> queryValue(Bytes block, std::u16string_view subBlock);

// The text of a text value, up to its first NUL.
std::u16string valueText(const Value& value);

// The fixed part of a value of at least kFixedFileInfoSize bytes.
std::optional<FixedFileInfo> fixedFileInfo(const Value& value);

}  // namespace version
