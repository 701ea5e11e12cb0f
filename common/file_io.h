// Whole-file reads and writes.
//
// Reads: a file is opened without waiting (a named pipe or a device would hold the opener until
// someone else acted) and read only when it is a regular file; anything else is refused as
// missing. Writes: a file is replaced whole through a temporary (common/temporary_file.h), so a
// crash mid-write never leaves a truncated file behind. Folders are created 0755, new files 0644.
//
// Two kinds of files are written. The user's own (settings, profiles, macros, exports) keep
// what the user set up: a symbolic link is written through, the file keeps its mode
// (writeFileAtomic). The program's own, in folders that are its own (the restored front end,
// the shell's runtime and its manifest), are files of their own there: whatever stands in their
// place is replaced, never written through (common/own_files.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace tovi {

// The longest file or folder name the file system takes, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// Files larger than this are refused by readFile unless the caller gives its own limit.
inline constexpr std::size_t kMaxFileSize = 64u << 20;

// A regular file open for reading.
class ReadableFile {
public:
    // Opened without waiting, then checked: an error text naming the file when it is missing,
    // cannot be opened or is not a regular file (a folder, a pipe, a device, a socket).
    static Result<ReadableFile> open(const std::filesystem::path& path);
    // The same for a descriptor opened without waiting (O_NONBLOCK); it is taken over.
    static Result<ReadableFile> adopt(UniqueFd fd, const std::filesystem::path& path);

    // What the file was when it was opened, and what it is now.
    const struct stat& status() const { return status_; }
    Result<struct stat> statusNow() const;

    // Up to into.size() bytes; 0 at the end of the file.
    Result<std::size_t> read(std::span<char> into);
    // The rest of the file; an error when it is larger than maxBytes.
    Result<std::string> readAll(std::size_t maxBytes);

private:
    ReadableFile(UniqueFd fd, std::filesystem::path path, const struct stat& st)
        : fd_(std::move(fd)), path_(std::move(path)), status_(st) {}

    UniqueFd fd_;
    std::filesystem::path path_;
    struct stat status_ {};
};

// The whole content; an error text naming the file when it is missing, unreadable, not a
// regular file or larger than maxBytes.
Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes = kMaxFileSize);

// Replaces (or creates) one of the user's files with data. What the user set up stays: a
// symbolic link is written through (its final target is replaced, the link stays), and an
// existing file keeps its permission bits (and, where allowed, its owner); a new file gets mode
// 0644. Refused with an error text, touching nothing: an existing file that cannot be written
// (no write permission, or marked read-only by having no write bit at all), and anything that
// is not a regular file (a folder, a device, a pipe).
//
// Leftover temporaries of the file are removed from its folder first, unless the file is in a
// folder of the user's (an export), where nothing but the file itself is touched.
enum class Leftovers { Remove, Keep };
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data,
                       Leftovers leftovers = Leftovers::Remove);

// Creates the file with data, complete from its first moment, unless something already stands
// at that name (a link too, wherever it leads): then false, and nothing there is touched. Unlike
// a check followed by a write, a file that appears meanwhile is never replaced; on a file system
// with neither a rename that never replaces nor links (a network share through FUSE), the check
// and the rename are one step for this program's writers only, not for other programs. A new
// file gets mode 0644. Nothing but the file itself is touched in its folder.
Result<bool> createFileNew(const std::filesystem::path& path, std::string_view data);

// Creates the folder and its missing parents with mode 0755; ok when it already exists.
Status createFolders(const std::filesystem::path& path);

// True when a status query of the path succeeds (it exists and can be reached).
bool pathExists(const std::filesystem::path& path);

// A name that can be used as one folder or file name: not empty, not "." or "..", no "/" or
// "\", no NUL or other control character.
bool isPlainPathComponent(std::string_view name);

// The file system's error text for an operation on a path: "<op> <path>: <reason>".
std::string errnoText(std::string_view op, const std::filesystem::path& path, int err);

// Writes all of data to fd; false (errno set) on failure.
bool writeAll(int fd, std::string_view data);

}  // namespace tovi
