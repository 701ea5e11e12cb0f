// File helpers shared by the settings, the key-profile store and the macro library: reads and
// writes bounded by one limit, strict record decoding, existence queries with the file system's
// own error texts, folder listings.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/json.h"
#include "common/result.h"

namespace tovi::core {

// Settings, profiles and macros are small; a larger file (above all one the user picked for an
// import) is refused rather than read into memory. A save takes no more than a read does, so
// nothing is ever stored that cannot be read back.
inline constexpr std::size_t kMaxStoreFileSize = 4u << 20;

// The whole file, at most kMaxStoreFileSize bytes.
Result<std::string> readStoreFile(const std::filesystem::path& path);

// writeFileAtomic of at most kMaxStoreFileSize bytes; more is refused with a message saying so,
// and the file is left as it was.
Status writeStoreFile(const std::filesystem::path& path, std::string_view data,
                      Leftovers leftovers = Leftovers::Remove);

// createFileNew of at most kMaxStoreFileSize bytes, refused like writeStoreFile: true when the
// file was created, false when something already stands at its name.
Result<bool> createStoreFile(const std::filesystem::path& path, std::string_view data);

// Decodes the text of a stored or imported file into a fresh record. The document must be one
// JSON object; any syntax, type or range error refuses the whole file.
template <class T>
Result<T> decodeRecordFile(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return Error{parsed.error()};
    if (!parsed->is_object()) return Error{"not a JSON object: " + json::describe(*parsed)};
    T record{};
    if (auto st = json::decode(*parsed, record); !st.ok()) return Error{st.message()};
    return record;
}

// Reads and decodes a file; the error names the file.
template <class T>
Result<T> readRecordFile(const std::filesystem::path& path) {
    auto text = readStoreFile(path);
    if (!text) return Error{text.error()};
    auto record = decodeRecordFile<T>(*text);
    if (!record) return Error{"decode " + path.string() + ": " + record.error()};
    return record;
}

// True when an entry of that name exists (a link counts, whether or not it leads anywhere),
// false when it does not; the file system's error for any other failure of the query.
Result<bool> entryExists(const std::filesystem::path& path);

// Removes one file (or empty folder); the file system's error on failure.
Status removeEntry(const std::filesystem::path& path);

// Removes a folder with everything in it; the file system's error on failure.
Status removeTree(const std::filesystem::path& path);

// The names of the folder's entries that are folders (wantFolders) or are not, in byte order
// of their names. Empty when the folder is missing or cannot be read. Only names that every
// request takes back are listed (isStoreName): one the pages could not send back as the same
// bytes would be an entry nobody can read, rename or remove, so it is left out, and left as it
// is. The writers' temporaries are never listed; those left by a writer that died are removed.
std::vector<std::string> listEntries(const std::filesystem::path& folder, bool wantFolders);

}  // namespace tovi::core
