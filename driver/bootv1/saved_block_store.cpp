#include "driver/bootv1/saved_block_store.h"

#include <cstdio>
#include <string_view>
#include <system_error>

#include "common/file_io.h"
#include "common/own_files.h"
#include "common/temporary_file.h"
#include "driver/bootv1/saved_block_record.h"

namespace tovi::driver {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "SavedBlock-";
constexpr std::string_view kUnidentified = "SavedBlock-unidentified-";
constexpr std::string_view kSuffix = ".bin";
// What an earlier version of the program kept for every loader without a serial.
constexpr std::string_view kLegacyName = "SavedBlock.bin";
// A file name holds this much of a serial; the record holds all of it.
constexpr std::size_t kMaxSerialBytesInName = 64;

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string_view asText(std::span<const std::uint8_t> block) {
    return {reinterpret_cast<const char*>(block.data()), block.size()};
}

// The record in the file, or why there is none that can be used.
Result<std::optional<saved_block::Record>> readRecord(const fs::path& path) {
    using None = std::optional<saved_block::Record>;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) return None{};
    const std::string name = path.string();
    if (ec) return Error{"the copy kept in " + name + " cannot be read: " + ec.message()};
    if (status.type() != fs::file_type::regular) return Error{name + " is not a plain file"};
    const auto size = fs::file_size(path, ec);
    if (!ec && size > saved_block::kMaxRecordSize) return Error{"the copy kept in " + name + " is damaged"};
    auto bytes = readFile(path, saved_block::kMaxRecordSize);
    if (!bytes) return Error{"the copy kept in " + name + " cannot be read: " + bytes.error()};
    auto record = saved_block::decodeRecord(*bytes);
    if (!record) return Error{"the copy kept in " + name + " is damaged"};
    return None{std::move(*record)};
}

}  // namespace

SavedBlockStore::SavedBlockStore(fs::path folder) : folder_(std::move(folder)) {}

fs::path SavedBlockStore::pathFor(const std::string& serial, std::span<const std::uint8_t> block) const {
    std::string name;
    if (serial.empty()) {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(saved_block::crc32Of(asText(block))));
        name = std::string(kUnidentified) + crc;
    } else {
        name = std::string(kPrefix) + hex(std::string_view(serial).substr(0, kMaxSerialBytesInName));
    }
    return folder_ / (name + std::string(kSuffix));
}

Result<std::optional<SavedBlockStore::Block>> SavedBlockStore::load(const std::string& serial) const {
    if (folder_.empty() || serial.empty()) return std::optional<Block>{};
    const fs::path path = pathFor(serial, {});
    auto record = readRecord(path);
    if (!record) return Error{record.error()};
    if (!*record) return std::optional<Block>{};
    if ((*record)->identity != serial) {
        return Error{"the copy kept in " + path.string() + " belongs to another device"};
    }
    return std::optional<Block>{std::move((*record)->block)};
}

bool SavedBlockStore::keepsUnidentified() const {
    if (folder_.empty()) return false;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == kLegacyName ||
            (name.starts_with(kUnidentified) && name.ends_with(kSuffix) && !isTemporaryName(name))) {
            return true;
        }
    }
    return false;
}

Status SavedBlockStore::save(const std::string& serial, std::span<const std::uint8_t> block) const {
    if (folder_.empty()) return Status::Ok();
    const std::string bytes = saved_block::encodeRecord({serial, Block(block.begin(), block.end())});
    if (bytes.empty()) return Status::Fail("a saved block of " + std::to_string(block.size()) + " bytes has no file form");
    if (auto s = createFolders(folder_); !s) return s;
    // The program's own file: whatever stands in its place is replaced, never written through,
    // and it is on disk before the chip's block is erased.
    return writeOwnFile(pathFor(serial, block), bytes, {.durable = true});
}

bool SavedBlockStore::holds(const std::string& serial, std::span<const std::uint8_t> block) const {
    if (folder_.empty()) return false;
    auto record = readRecord(pathFor(serial, block));
    const saved_block::Record mine{serial, Block(block.begin(), block.end())};
    return record && *record && **record == mine;
}

Status SavedBlockStore::remove(const std::string& serial, std::span<const std::uint8_t> block) const {
    if (!holds(serial, block)) return Status::Ok();
    const fs::path path = pathFor(serial, block);
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return Status::Fail("remove " + path.string() + ": " + ec.message());
    return Status::Ok();
}

}  // namespace tovi::driver
