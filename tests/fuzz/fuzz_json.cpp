// Arbitrary text into the record codec: parse, decode into the largest records, write back.
// Nothing may crash, throw or read out of bounds; what decodes must write out again and
// decode to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"
#include "driver/records.h"

namespace {

template <class T>
void roundTrip(std::string_view text) {
    T record;
    if (!tovi::json::decode(text, record).ok()) return;
    const auto once = tovi::json::encode(record);
    T again;
    if (!tovi::json::decode(once, again).ok()) std::abort();
    if (tovi::json::encode(again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<tovi::driver::Profile>(text);
    roundTrip<tovi::driver::DeviceInfo>(text);
    roundTrip<tovi::driver::Macrofile>(text);
    if (auto parsed = tovi::json::parse(text)) {
        std::string out;
        tovi::json::writeJson(out, *parsed);
    }
    return 0;
}
