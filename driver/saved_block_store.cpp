#include "driver/saved_block_store.h"

#include <string_view>
#include <system_error>

#include "common/file_io.h"

namespace tovi::driver {

namespace {

// The serial as hexadecimal text, so that any serial makes one plain file name.
std::string fileName(const std::string& serial) {
    static constexpr char kDigits[] = "0123456789abcdef";
    static constexpr std::size_t kMaxSerialBytes = 64;
    std::string name = "SavedBlock";
    if (!serial.empty()) {
        name += '-';
        for (std::size_t i = 0; i < serial.size() && i < kMaxSerialBytes; ++i) {
            const auto b = static_cast<unsigned char>(serial[i]);
            name += kDigits[b >> 4];
            name += kDigits[b & 15];
        }
    }
    return name + ".bin";
}

}  // namespace

SavedBlockStore::SavedBlockStore(std::filesystem::path folder, const std::string& serial)
    : folder_(std::move(folder)), path_(folder_ / fileName(serial)) {}

Result<std::optional<std::vector<std::uint8_t>>> SavedBlockStore::load() const {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path_, ec);
    if (status.type() == std::filesystem::file_type::not_found) return std::optional<std::vector<std::uint8_t>>{};
    auto text = readFile(path_, kBlockSize);
    if (!text) return Error{text.error()};
    if (text->size() != kBlockSize) {
        return Error{path_.string() + ": holds " + std::to_string(text->size()) + " bytes, not " +
                     std::to_string(kBlockSize)};
    }
    return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(text->begin(), text->end()));
}

Status SavedBlockStore::save(std::span<const std::uint8_t> block) const {
    if (block.size() != kBlockSize) {
        return Status::Fail("a saved block is " + std::to_string(kBlockSize) + " bytes, not " +
                            std::to_string(block.size()));
    }
    if (auto s = createFolders(folder_); !s) return s;
    return writeFileAtomic(path_, std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
}

Status SavedBlockStore::remove() const {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (ec) return Status::Fail("remove " + path_.string() + ": " + ec.message());
    return Status::Ok();
}

}  // namespace tovi::driver
