// Feeds arbitrary bytes to everything the client does with a server answer: the envelope, then
// every result element as a table, a delta and a list of rejected rows, re-encoding what decodes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(bytes), size);
    nlohmann::json result;
    try {
        result = wire::parseAnswer(body, 200);
    } catch (const std::exception&) {
        return 0;
    }
    for (const auto& item : result) {
        try {
            const values::Packet p = wire::decodeTable(item);
            (void)wire::encodeTable(p).dump();
        } catch (const std::exception&) {
        }
        try {
            const values::Packet d = wire::decodeDelta(item);
            (void)wire::encodeDelta(d).dump();
        } catch (const std::exception&) {
        }
        try {
            (void)wire::decodeRejected(item);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
