// Where an export of a macro or key profile is written, from the path the user chose in the
// save dialog.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovi::core {

struct ExportTarget {
    std::filesystem::path path;
    // Something is already at `path` though the user named another file: the save dialog asked
    // about the name as typed, so what is there must not be replaced unasked.
    bool taken = false;
};

// `chosen` as it is when its file name has an extension (or it is empty); else `chosen` with
// "." and `extension` added, as the system's save dialogs do for their file type.
ExportTarget exportTarget(const std::string& chosen, std::string_view extension);

}  // namespace tovi::core
