// Whole-file reads and writes for the program's own files (settings, profiles, macros).
//
// A file is replaced whole: the new content goes to a temporary file in the same folder, is
// flushed to disk and then renamed over the old one, so a crash mid-write never leaves a
// truncated file behind. Folders are created 0755, new files 0644.
//
// The temporary file is named ".<name>.tmp-XXXXXX" and holds an exclusive lock (flock) for as
// long as its writer lives; where the file system allows, it has no name at all until its
// content is complete. A temporary that nobody holds is a leftover of a writer that died.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovi {

// The longest file or folder name the file system takes, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// Files larger than this are refused by readFile unless the caller gives its own limit.
inline constexpr std::size_t kMaxFileSize = 64u << 20;

// The whole content; an error text naming the file when it is missing, unreadable, not a
// regular file or larger than maxBytes.
Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes = kMaxFileSize);

// Replaces (or creates) the file with data. What the user set up stays: a symbolic link is
// written through (its final target is replaced, the link stays), and an existing file keeps
// its permission bits (and, where allowed, its owner); a new file gets mode 0644. Refused with
// an error text, touching nothing: an existing file that cannot be written (no write
// permission, or marked read-only by having no write bit at all), and anything that is not a
// regular file (a folder, a device, a pipe).
//
// Leftover temporaries of the file are removed from its folder first, unless the file is in a
// folder of the user's (an export), where nothing but the file itself is touched.
enum class Leftovers { Remove, Keep };
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data,
                       Leftovers leftovers = Leftovers::Remove);

// True for the name of a temporary file of writeFileAtomic (".<name>.tmp-XXXXXX"). Listings of
// stored files never show such a name.
bool isTemporaryName(std::string_view name);

// Removes the temporary file folder/name when no writer holds it any more; a temporary that is
// being written stays. False when nothing was removed.
bool removeLeftoverTemporary(const std::filesystem::path& folder, std::string_view name);

// Creates the folder and its missing parents with mode 0755; ok when it already exists.
Status createFolders(const std::filesystem::path& path);

// True when a status query of the path succeeds (it exists and can be reached).
bool pathExists(const std::filesystem::path& path);

// A name that can be used as one folder or file name: not empty, not "." or "..", no "/" or
// "\", no NUL or other control character.
bool isPlainPathComponent(std::string_view name);

}  // namespace tovi
