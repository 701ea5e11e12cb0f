/*
 * OwnFolder::open walks a relative path from an opened root one part at a time, opening or making
 * each folder relative to the previous descriptor without following links. writeFile, readFile and
 * entry then work relative to the final folder's descriptor. A file is written through a temporary
 * in the same folder that is renamed over the name. The free functions wrap these for callers that
 * hold plain paths.
 */
#include "common/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/temporary_file.h"

namespace tovi {
namespace {

// With O_NOFOLLOW a link fails with ELOOP, and with O_DIRECTORY anything else fails with ENOTDIR;
// makeFolderAt reacts to exactly these errors.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The folder `name` below `at`, opened; made when missing, and made anew when something else
// stands there.
Result<UniqueFd> makeFolderAt(int at, const std::string& name, const std::filesystem::path& shown) {
    // Each round opens, clears a non-folder, makes the folder and tries again. Ten rounds bound a
    // race with someone who keeps replacing the entry; after that EEXIST is reported.
    for (int attempt = 0; attempt < 10; ++attempt) {
        UniqueFd fd(::openat(at, name.c_str(), kFolderFlags));
        if (fd.valid()) return fd;
        if (errno == ENOTDIR || errno == ELOOP) {
            struct stat st {};
            // The entry is checked without following it, so a real folder is never unlinked;
            // ENOENT means it has already gone.
            if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
                ::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) {
                return Error{errnoText("remove", shown, errno)};
            }
        } else if (errno != ENOENT) {
            // Only a missing entry goes on to mkdir; any other open error is final.
            return Error{errnoText("open", shown, errno)};
        }
        // EEXIST is tolerated because the folder may have been made meanwhile; the next round
        // opens it.
        if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) return Error{errnoText("mkdir", shown, errno)};
    }
    return Error{errnoText("mkdir", shown, EEXIST)};
}

}  // namespace

Result<OwnFolder> OwnFolder::open(const std::filesystem::path& root, const std::filesystem::path& relative, bool make) {
    if (make) {
        if (Status st = createFolders(root); !st) return Error{st.message()};
    }
    // The root is opened as it stands, links included; only the parts below it are held to real
    // folders.
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return Error{errnoText("open", root, errno)};
    OwnFolder folder(std::move(fd), root);
    for (const auto& part : relative) {
        // Iterating "a/./b/" yields "a", ".", "b" and "", so only a and b are opened; ".." is
        // refused so the walk cannot leave root.
        if (part.empty() || part == ".") continue;
        if (part == "..") return Error{errnoText("open", folder.path_ / part, EINVAL)};
        auto next = folder.child(part.string(), make);
        if (!next) return next;
        folder = std::move(next).value();
    }
    return folder;
}

Result<OwnFolder> OwnFolder::child(const std::string& name, bool make) const {
    const std::filesystem::path shown = path_ / name;
    if (make) {
        auto fd = makeFolderAt(fd_.get(), name, shown);
        if (!fd) return Error{fd.error()};
        return OwnFolder(std::move(fd).value(), shown);
    }
    // Without make, a link, file or missing entry is an error, not repaired.
    UniqueFd fd(::openat(fd_.get(), name.c_str(), kFolderFlags));
    if (!fd.valid()) return Error{errnoText("open", shown, errno)};
    return OwnFolder(std::move(fd), shown);
}

Status OwnFolder::writeFile(const std::string& name, std::string_view data, const OwnFileOptions& options) const {
    const std::filesystem::path shown = path_ / name;
    std::optional<mode_t> keptMode;
    const auto old = entry(name);
    if (old && S_ISREG(old->st_mode)) {
        // AT_EACCESS checks with the effective ids, so a read-only regular file refuses the write
        // instead of being replaced; its permission bits are kept for the new file.
        if (::faccessat(fd_.get(), name.c_str(), W_OK, AT_EACCESS) != 0) return Status::Fail(errnoText("open", shown, errno));
        keptMode = old->st_mode & 0777;
    }
    auto tmp = writeTemporary(fd_.get(), shown, name, options.mode, [&](int fd) {
        if (keptMode && ::fchmod(fd, *keptMode) != 0) return Status::Fail(errnoText("chmod", shown, errno));
        if (!writeAll(fd, data)) return Status::Fail(errnoText("write", shown, errno));
        if (options.modified) {
            // Access and modification time both get the same whole second.
            const struct timespec times[2] = {{static_cast<time_t>(*options.modified), 0},
                                              {static_cast<time_t>(*options.modified), 0}};
            if (::futimens(fd, times) != 0) return Status::Fail(errnoText("chtimes", shown, errno));
        }
        // The contents reach the disk before the file takes the name.
        if (options.durable && ::fsync(fd) != 0) return Status::Fail(errnoText("sync", shown, errno));
        return Status::Ok();
    }, old ? NameAtOnce::No : NameAtOnce::WhenFree);
    if (!tmp) return Status::Fail(tmp.error());
    // The temporary already carries the final name, so no rename is needed.
    if (tmp->name == name) {
        // Syncing the folder makes the name lasting; its result is ignored.
        if (options.durable) ::fsync(fd_.get());
        return Status::Ok();
    }

    int renamed = ::renameat(fd_.get(), tmp->name.c_str(), fd_.get(), name.c_str());
    // A folder in the way makes the rename fail; it is removed and the rename tried once more.
    if (renamed != 0 && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST)) {
        // A folder in the file's place goes with everything in it (a link in it is removed, not followed).
        std::error_code ec;
        std::filesystem::remove_all(shown, ec);
        if (ec) {
            ::unlinkat(fd_.get(), tmp->name.c_str(), 0);
            return Status::Fail("remove " + shown.string() + ": " + ec.message());
        }
        renamed = ::renameat(fd_.get(), tmp->name.c_str(), fd_.get(), name.c_str());
    }
    if (renamed != 0) {
        // errno is saved before unlinkat can overwrite it.
        const int err = errno;
        ::unlinkat(fd_.get(), tmp->name.c_str(), 0);
        return Status::Fail(errnoText("rename", shown, err));
    }
    if (options.durable) ::fsync(fd_.get());
    return Status::Ok();
}

Result<ReadableFile> OwnFolder::readFile(const std::string& name) const {
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a pipe from holding up the open.
    UniqueFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return Error{errnoText("open", path_ / name, errno)};
    return ReadableFile::adopt(std::move(fd), path_ / name);
}

std::optional<struct stat> OwnFolder::entry(const std::string& name) const {
    struct stat st {};
    // Any fstatat failure, not only a missing entry, yields none.
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

Status makeOwnFolders(const std::filesystem::path& root, const std::filesystem::path& relative) {
    auto folder = OwnFolder::open(root, relative, true);
    return folder ? Status::Ok() : folder.status();
}

Status writeOwnFile(const std::filesystem::path& path, std::string_view data, const OwnFileOptions& options) {
    // A bare name such as "x.json" is written in ".".
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    auto open = OwnFolder::open(folder, {}, false);
    if (!open) return Status::Fail(open.error());
    return open->writeFile(path.filename().string(), data, options);
}

Result<ReadableFile> openOwnFile(const std::filesystem::path& root, const std::filesystem::path& relative) {
    // For "a/b/c.txt", a and b are walked from root and c.txt is read from b.
    auto folder = OwnFolder::open(root, relative.parent_path(), false);
    if (!folder) return Error{folder.error()};
    return folder->readFile(relative.filename().string());
}

}  // namespace tovi
