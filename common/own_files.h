// The program's own files, in folders that are its own: the front end it restores, the shell's
// runtime and the restore manifest, the browser profile's defaults. Nobody's set-up is kept in
// them, so each is a file of its own: a link, folder, pipe or anything else found in its place
// is removed and the file put there, never written through, and a folder is always a real
// folder. The one thing left alone is a regular file we may not write: someone made it
// read-only on purpose, and the write is refused.
//
// The folder above them (the data folder) is the user's choice and is taken as it is, links
// included.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace tovi {

struct OwnFileOptions {
    mode_t mode = 0644;                    // of a new file, the umask applied; a replaced file keeps its own
    std::optional<std::int64_t> modified;  // access and modification time, whole seconds since 1970
    bool durable = false;                  // flushed to disk before it takes the old one's place
};

// A real folder reached from a root through real folders only, open, so that the files in it
// are reached without looking up the path again.
class OwnFolder {
public:
    // root/relative: made when `make` is set (root as createFolders does; below it every part
    // that is not a folder, a link even to a folder, a file or a pipe, is removed and a folder
    // made, 0755), otherwise only opened, and an error when any part is not a real folder.
    static Result<OwnFolder> open(const std::filesystem::path& root, const std::filesystem::path& relative,
                                  bool make);
    // The folder `name` in this one, made or only opened as above.
    Result<OwnFolder> child(const std::string& name, bool make) const;

    // Writes data as the file `name` in this folder.
    Status writeFile(const std::string& name, std::string_view data, const OwnFileOptions& options = {}) const;
    // The regular file `name` in this folder (not a link), opened without waiting.
    Result<ReadableFile> readFile(const std::string& name) const;
    // What stands at `name` in this folder, a link not followed; none when nothing does.
    std::optional<struct stat> entry(const std::string& name) const;

    const std::filesystem::path& path() const { return path_; }

private:
    OwnFolder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    std::filesystem::path path_;
};

// Makes root/relative a real folder (OwnFolder::open with `make`).
Status makeOwnFolders(const std::filesystem::path& root, const std::filesystem::path& relative);

// Writes data as the file at path, in its folder as that stands (made by makeOwnFolders).
Status writeOwnFile(const std::filesystem::path& path, std::string_view data, const OwnFileOptions& options = {});

// The regular file root/relative, reached from root through real folders only (a link anywhere
// below root is refused, as is anything that is not a regular file), opened without waiting.
Result<ReadableFile> openOwnFile(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace tovi
