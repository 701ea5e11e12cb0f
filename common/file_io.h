// Whole-file reads and writes for the program's own files (settings, profiles, macros).
//
// A file is replaced whole: the new content goes to a temporary file in the same folder, is
// flushed to disk and then renamed over the old one, so a crash mid-write never leaves a
// truncated file behind. Folders are created 0755, files 0644.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovi {

// Files larger than this are refused by readFile unless the caller gives its own limit.
inline constexpr std::size_t kMaxFileSize = 64u << 20;

// The whole content; an error text naming the file when it is missing, unreadable, not a
// regular file or larger than maxBytes.
Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes = kMaxFileSize);

// Replaces (or creates) the file with data, mode 0644. An existing file that cannot be written
// (no write permission, or marked read-only by having no write bit at all) is refused with the
// file system's error text and left untouched.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data);

// Creates the folder and its missing parents with mode 0755; ok when it already exists.
Status createFolders(const std::filesystem::path& path);

// True when a status query of the path succeeds (it exists and can be reached).
bool pathExists(const std::filesystem::path& path);

// A name that can be used as one folder or file name: not empty, not "." or "..", no "/" or
// "\", no NUL or other control character.
bool isPlainPathComponent(std::string_view name);

}  // namespace tovi
