// What the start-up check learnt about the restored files the last time it looked, so that the
// next start can skip reading a file nobody touched since.
//
// For each file it keeps the file's stamp on disk (size, modification and change times, inode)
// and the stored entry the content was found to match (size and CRC-32). The change time is
// set by the system on every write, rename or time change and cannot be set back, so a file
// whose stamp is the same still holds what it held then; a file that differs in anything, or
// an entry that changed with a new program, is read again. The manifest is only a cache: a
// missing or damaged one means a full check, never a wrong answer.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_store.h"
#include "common/result.h"

namespace tovi::assets {

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;   // since 1970-01-01 UTC
    std::int64_t changedNs = 0;    // inode change time
    std::uint64_t inode = 0;
    std::uint64_t device = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file (a link is not followed); none when it is missing or not a
// regular file.
std::optional<FileStamp> stampOf(const std::filesystem::path& file);
std::optional<FileStamp> stampOf(const struct stat& st);

struct CheckedFile {
    FileStamp stamp;
    AssetFingerprint entry;

    bool operator==(const CheckedFile&) const = default;
};

class RestoreManifest {
public:
    // True when the file was found to hold exactly this entry's content while it had this stamp.
    bool vouchesFor(std::string_view name, const FileStamp& stamp, const AssetFingerprint& entry) const;

    // Notes that the file, with this stamp, holds the entry's content. A name that cannot be
    // written on one line is not kept (so it is always read).
    void record(std::string_view name, const FileStamp& stamp, const AssetFingerprint& entry);

    const std::map<std::string, CheckedFile, std::less<>>& files() const { return files_; }
    bool operator==(const RestoreManifest&) const = default;

private:
    std::map<std::string, CheckedFile, std::less<>> files_;
};

// One header line, one line per file, and a closing line with the count, so a file cut short
// or edited by hand does not decode.
std::string encodeRestoreManifest(const RestoreManifest& manifest);
Result<RestoreManifest> decodeRestoreManifest(std::string_view text);

Result<RestoreManifest> loadRestoreManifest(const std::filesystem::path& file);

// Written as one of the program's own files (common/own_files.h): beside and renamed into
// place, so a reader never sees half of it, replacing whatever stood there. Not synced to disk:
// after a crash a damaged manifest only costs a full check.
Status saveRestoreManifest(const std::filesystem::path& file, const RestoreManifest& manifest);

}  // namespace tovi::assets
