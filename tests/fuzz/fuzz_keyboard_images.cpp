// Arbitrary bytes as the keyboards' replies, pushed reports and colour blocks, and arbitrary
// key sets encoded into their images. Nothing may crash or read out of bounds; a colour block
// decodes only when whole and sealed and encodes back to its own colours; every key image
// keeps its size and seals each layer it writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "driver/keycodes.h"
#include "driver/keyboards/va73_image.h"
#include "driver/keyboards/va73_protocol.h"
#include "driver/keyboards/za9r_image.h"
#include "driver/keyboards/za9r_protocol.h"

namespace {

namespace va73 = tovi::driver::va73;
namespace za9r = tovi::driver::za9r;
using tovi::driver::KeyDefine;
using tovi::driver::LEDDefine;
using tovi::driver::MacroContent;
using tovi::driver::MacroDefine;
using tovi::driver::Profile;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint8_t byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::string text(std::size_t maxLen) {
        std::string s(byte() % (maxLen + 1), '\0');
        for (auto& c : s) c = static_cast<char>(byte());
        return s;
    }
    // Often a well-formed "0x" and four hex digits, sometimes anything.
    std::string keyValue() {
        if (byte() & 1) return text(8);
        static constexpr char kHex[] = "0123456789abcdefABCDEF";
        std::string v = "0x";
        for (int i = 0; i < 4; ++i) v += kHex[byte() % 22];
        return v;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

void check(bool ok) {
    if (!ok) std::abort();
}

Profile profile(Reader& in) {
    Profile p;
    if (in.byte() & 0x80) return p;
    p.KeySet.emplace(in.byte() % 6);
    for (auto& set : *p.KeySet) {
        if (in.byte() & 0x80) continue;
        set.emplace(in.byte() % 12);
        for (auto& k : *set) {
            k.Index = in.byte() % 130;
            k.Value = (in.byte() & 3) == 0 ? "0x8000" : in.keyValue();
            if (in.byte() & 1) {
                k.Macro = std::make_shared<MacroDefine>();
                k.Macro->Type = std::string(1, static_cast<char>('0' + in.byte() % 4));
                k.Macro->Cycles = in.text(4);
                if (!(in.byte() & 0x40)) {
                    // Sometimes long enough to overflow a layer's macro area.
                    const std::size_t n = (in.byte() & 0x20) ? in.word() % 800 : in.byte() % 8;
                    std::vector<MacroContent> steps(n);
                    static const char* kTypes[] = {"KeyDown", "KeyUp", "MouseDown", "MouseUp", "Delay", "?"};
                    for (auto& s : steps) {
                        s.Type = kTypes[in.byte() % 6];
                        s.Code = in.text(6);
                    }
                    k.Macro->Content = std::move(steps);
                }
            }
        }
    }
    return p;
}

void sealed(const std::vector<std::uint8_t>& image, std::size_t base) {
    for (std::size_t r = 0; r < va73::kRowCount; ++r) {
        const auto row = std::span(image).subspan(base + 16 * r, 16);
        check(image[base + 0xF0 + r] == va73::calcChecksum8(row));
    }
    check(image[base + 0xFF] == 0xA5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    // Replies and pushed reports of any length.
    (void)va73::parseDeviceInfo(bytes);
    (void)va73::parseModelInfo(bytes);
    (void)za9r::parseDeviceInfo(bytes);

    // Colour block: decodes only when 256 bytes with marker and checksum; encodes back to the
    // same colours (bit 15 and the spare bytes are not part of them).
    if (auto colours = va73::decodeCustomLE(bytes)) {
        check(size == 256 && colours->size() == 120);
        const auto again = va73::encodeCustomLE(colours);
        check(again.ok());
        for (std::size_t i = 0; i < 120; ++i) {
            const unsigned was = (bytes[2 * i] | (bytes[2 * i + 1] << 8)) & 0x7FFF;
            check(static_cast<unsigned>((*again)[2 * i] | ((*again)[2 * i + 1] << 8)) == was);
        }
        check(va73::decodeCustomLE(*again).has_value());
    }

    // Key images from arbitrary key sets.
    static const auto map = tovi::driver::newMacroOPMap();
    Reader in(bytes);
    const Profile p = profile(in);
    // Refused (with a reason) or a whole, sealed image.
    const std::size_t sets = p.KeySet ? p.KeySet->size() : 0;
    if (const auto image = va73::encodeFlashData(map, p)) {
        check(image->size() == va73::kKeyImageSize && sets <= 4);
        for (std::size_t l = 0; l < sets; ++l) sealed(*image, l * va73::kLayerSize);
    } else {
        check(!image.error().empty());
    }
    if (const auto table = za9r::encodeFlashData(map, p)) {
        check(table->size() == za9r::kFlashSize);
        sealed(*table, 0);
        for (std::size_t i = za9r::kKeyTableSize; i < table->size(); ++i) check((*table)[i] == 0);
    } else {
        check(!table.error().empty());
    }

    std::vector<LEDDefine> leds(in.byte() % 8);
    for (auto& e : leds) {
        e.Index = in.byte() % 130;
        e.Value = in.text(8);
    }
    if (const auto block = va73::encodeCustomLE(leds)) {
        check(block->size() == 256 && va73::decodeCustomLE(*block).has_value());
    }
    (void)za9r::calcChecksum16(bytes);
    return 0;
}
