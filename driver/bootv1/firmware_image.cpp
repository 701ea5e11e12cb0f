#include "driver/bootv1/firmware_image.h"

#include <string>
#include <system_error>

#include "driver/bootv1/bootv1_protocol.h"

namespace tovi::driver::bootv1 {

Result<std::size_t> checkImageFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) return Error{path.string() + ": " + ec.message()};
    if (status.type() != std::filesystem::file_type::regular) return Error{path.string() + " is not a regular file"};
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return Error{path.string() + ": " + ec.message()};
    if (size < kIdentityAreaEnd) {
        return Error{path.string() + " holds " + std::to_string(size) + " bytes, too few for an image"};
    }
    if (size > kLargestAppSize) {
        return Error{path.string() + " holds " + std::to_string(size) + " bytes, more than a boot loader takes"};
    }
    return static_cast<std::size_t>(size);
}

std::vector<FirmwareIdentity> imageIdentities(std::span<const std::uint8_t> image) {
    std::vector<FirmwareIdentity> out;
    const auto add = [&](const std::shared_ptr<DeviceInfo>& info) {
        if (info) out.push_back({info->FWID, 0, info->FWVersion});
    };
    if (image.size() >= kIdentityAreaEnd) {
        const auto at = image.subspan(kAppIdentityAt, kAppIdentityLength);
        add(parseAppIdentity(at, false));
        add(parseAppIdentity(at, true));
    }
    if (image.size() >= kChip96BlockAt + kAppIdentityLength) {
        add(parseChip96Block(image.subspan(kChip96BlockAt, kAppIdentityLength)));
    }
    return out;
}

}  // namespace tovi::driver::bootv1
