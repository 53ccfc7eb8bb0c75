// Executables and version blocks from anywhere: the locators and the block parser must answer
// "no block" for anything malformed and never read outside the input.

#include <cstddef>
#include <cstdint>

#include "version/fileversion.h"
#include "version/locator.h"
#include "version/versionblock.h"

namespace {

void query(version::Bytes block) {
    static const char16_t* const paths[] = {
        u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904E4\\FileDescription",
        u"\\StringFileInfo\\040904E4\\FileVersion", u"StringFileInfo\\\\040904e4"};
    for (const auto* path : paths) {
        if (const auto v = version::queryBlock(block, path)) {
            if (v->data < block.data() || v->data + v->size > block.data() + block.size()) {
                __builtin_trap();
            }
            version::valueText(*v);
            version::fixedFileInfo(*v);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const version::Bytes input(data, size);
    const version::MemorySource source(input);
    for (const auto& range : {version::locateInElf(source), version::locateInPe(source)}) {
        if (range && !source.contains(range->offset, range->size)) {
            __builtin_trap();
        }
    }
    if (const auto block = version::readVersionBlock(source)) {
        query(*block);
    }
    query(input);
    return 0;
}
