#include "driver/bootv1/firmware_image.h"

#include <string>

#include "common/file_io.h"
#include "driver/bootv1/bootv1_protocol.h"

namespace tovi::driver::bootv1 {

bool usableImageSize(std::size_t size) { return size >= kIdentityAreaEnd && size <= kLargestAppSize; }

Result<std::vector<std::uint8_t>> readImageFile(const std::filesystem::path& path) {
    auto file = ReadableFile::open(path);
    if (!file) return Error{file.error()};
    const auto size = static_cast<std::size_t>(file->status().st_size);
    if (size < kIdentityAreaEnd) return Error{path.string() + " holds " + std::to_string(size) + " bytes, too few for an image"};
    if (size > kLargestAppSize) {
        return Error{path.string() + " holds " + std::to_string(size) + " bytes, more than a boot loader takes"};
    }
    // The size checked is the size read: a file that grew or shrank meanwhile is checked again.
    auto content = file->readAll(kLargestAppSize);
    if (!content) return Error{content.error()};
    if (!usableImageSize(content->size())) {
        return Error{path.string() + " changed while it was read (" + std::to_string(content->size()) + " bytes)"};
    }
    return std::vector<std::uint8_t>(content->begin(), content->end());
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
