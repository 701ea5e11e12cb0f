#include "core/storage_files.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/temporary_file.h"
#include "core/storage_paths.h"

namespace tovi::core {

Result<std::string> readStoreFile(const std::filesystem::path& path) { return readFile(path, kMaxStoreFileSize); }

namespace {

// The user reads this on the page: said plainly, without the path.
Status checkSaveSize(std::string_view data) {
    if (data.size() <= kMaxStoreFileSize) return Status::Ok();
    return Status::Fail("too large to save: " + std::to_string(data.size()) + " bytes, at most " +
                        std::to_string(kMaxStoreFileSize));
}

}  // namespace

Status writeStoreFile(const std::filesystem::path& path, std::string_view data, Leftovers leftovers) {
    if (auto st = checkSaveSize(data); !st.ok()) return st;
    return writeFileAtomic(path, data, leftovers);
}

Result<bool> createStoreFile(const std::filesystem::path& path, std::string_view data) {
    if (auto st = checkSaveSize(data); !st.ok()) return Error{st.message()};
    return createFileNew(path, data);
}

Result<bool> entryExists(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return Error{errnoText("stat", path, errno)};
}

Status removeEntry(const std::filesystem::path& path) {
    if (::remove(path.c_str()) == 0) return Status::Ok();
    return Status::Fail(errnoText("remove", path, errno));
}

Status removeTree(const std::filesystem::path& path) {
    std::error_code ec;
    // A link is removed itself; remove_all never follows it into its target.
    std::filesystem::remove_all(path, ec);
    if (ec) return Status::Fail("remove " + path.string() + ": " + ec.message());
    return Status::Ok();
}

std::vector<std::string> listEntries(const std::filesystem::path& folder, bool wantFolders) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return names;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return {};
        std::error_code typeEc;
        const bool isFolder = it->is_directory(typeEc);
        std::string name = it->path().filename().string();
        // A file being replaced is never a stored one; one whose writer died goes.
        if (!isFolder && isTemporaryName(name)) removeLeftoverTemporary(folder, name);
        if (isFolder == wantFolders && isStoreName(name)) names.push_back(std::move(name));
    }
    if (ec) return {};
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tovi::core
