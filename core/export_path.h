// Where an export of a macro or key profile is written, from the path the user chose in the
// save dialog.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovi::core {

// What an export does with a file already at its path: the one the user chose by its full name
// in the save dialog, which asked about replacing it, is replaced; at a name the program made up
// the user was never asked, so a file there (also one that appears while the export runs) stays
// and the export is refused.
enum class ExistingFile { Replace, Keep };

struct ExportTarget {
    std::filesystem::path path;
    // Something is already at `path` though the user named another file: the save dialog asked
    // about the name as typed, so what is there must not be replaced unasked.
    bool taken = false;
    // How the export treats a file at `path`.
    ExistingFile existing = ExistingFile::Replace;
};

// `chosen` as it is when its file name has an extension (or it is empty); else `chosen` with
// "." and `extension` added, as the system's save dialogs do for their file type.
ExportTarget exportTarget(const std::string& chosen, std::string_view extension);

}  // namespace tovi::core
