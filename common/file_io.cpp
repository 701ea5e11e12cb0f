#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/temporary_file.h"

namespace tovi {
namespace {

// The file a path finally names: symbolic links of its last component are followed (a link
// to a missing file names that missing file).
Result<std::filesystem::path> followLinks(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return Error{errnoText("stat", path, errno)};
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return Error{errnoText("readlink", path, errno)};
        target.resize(static_cast<std::size_t>(n));
        std::filesystem::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return Error{errnoText("open", path, ELOOP)};
}

// What an existing file must be to be replaced: a regular file we may write. A read-only
// settings file stays read-only; a device, pipe or folder is never replaced by a plain file.
Status checkReplaceable(const std::filesystem::path& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return Status::Fail(errnoText("open", path, EISDIR));
    if (!S_ISREG(st.st_mode)) return Status::Fail("open " + path.string() + ": not a regular file");
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return Status::Fail(errnoText("open", path, EACCES));
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return Status::Fail(errnoText("open", path, errno));
    return Status::Ok();
}

// Mode, owner and content of a fresh temporary that is to take the place of `old` (none: a new
// file), flushed to disk.
Status fillTemporary(int fd, const std::filesystem::path& target, std::string_view data,
                     const std::optional<struct stat>& old) {
    if (old) {
        struct stat own {};
        if (::fstat(fd, &own) == 0 && (own.st_uid != old->st_uid || own.st_gid != old->st_gid))
            (void)::fchown(fd, old->st_uid, old->st_gid);  // allowed or not, the content counts
    }
    if (::fchmod(fd, old ? (old->st_mode & 0777) : 0644) != 0)
        return Status::Fail(errnoText("chmod", target, errno));
    if (!writeAll(fd, data)) return Status::Fail(errnoText("write", target, errno));
    if (::fsync(fd) != 0) return Status::Fail(errnoText("sync", target, errno));
    return Status::Ok();
}

// How a file system without a kind of rename or link answers for it (a network share through
// FUSE, FAT for links).
bool notOffered(int err) { return err == EPERM || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Serialises the check and the rename of nameIfFree where the file system offers nothing better.
std::mutex& plainRenameLock() {
    static std::mutex lock;
    return lock;
}

// Gives the temporary tmp the name `name` in the folder only when nothing stands there: 0, EEXIST
// when something does, else the file system's error. A rename that never replaces, else a second
// link, which never replaces either (the temporary's name then goes). Where neither exists, a
// check and a plain rename under the program's own lock: nothing else can keep another process
// from the name meanwhile, but the program's own writers never take one name twice.
int nameIfFree(int dirFd, const std::string& tmp, const std::string& name) {
    if (::renameat2(dirFd, tmp.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (const int err = errno; !notOffered(err)) return err;
    if (::linkat(dirFd, tmp.c_str(), dirFd, name.c_str(), 0) == 0) {
        ::unlinkat(dirFd, tmp.c_str(), 0);
        return 0;
    }
    if (const int err = errno; !notOffered(err)) return err;
    const std::lock_guard<std::mutex> held(plainRenameLock());
    if (struct stat st {}; ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    else if (errno != ENOENT) return errno;
    return ::renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string errnoText(std::string_view op, const std::filesystem::path& path, int err) {
    std::string text(op);
    text += ' ';
    text += path.string();
    text += ": ";
    text += std::strerror(err);
    return text;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Result<ReadableFile> ReadableFile::open(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return Error{errnoText("open", path, errno)};
    return adopt(std::move(fd), path);
}

Result<ReadableFile> ReadableFile::adopt(UniqueFd fd, const std::filesystem::path& path) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error{errnoText("read", path, errno)};
    if (S_ISDIR(st.st_mode)) return Error{errnoText("read", path, EISDIR)};
    if (!S_ISREG(st.st_mode)) return Error{"read " + path.string() + ": not a regular file"};
    // A regular file never makes a read wait; the flag only mattered for the open.
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return ReadableFile(std::move(fd), path, st);
}

Result<struct stat> ReadableFile::statusNow() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return Error{errnoText("stat", path_, errno)};
    return st;
}

Result<std::size_t> ReadableFile::read(std::span<char> into) {
    for (;;) {
        const ssize_t n = ::read(fd_.get(), into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Error{errnoText("read", path_, errno)};
    }
}

Result<std::string> ReadableFile::readAll(std::size_t maxBytes) {
    const auto tooLarge = [&] { return Error{"read " + path_.string() + ": file too large"}; };
    if (static_cast<std::uint64_t>(status_.st_size) > maxBytes) return tooLarge();
    std::string content;
    content.reserve(static_cast<std::size_t>(status_.st_size));
    char buf[65536];
    for (;;) {
        auto n = read(buf);
        if (!n) return Error{n.error()};
        if (*n == 0) return content;
        if (content.size() + *n > maxBytes) return tooLarge();
        content.append(buf, *n);
    }
}

Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    auto file = ReadableFile::open(path);
    if (!file) return Error{file.error()};
    return file->readAll(maxBytes);
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, Leftovers leftovers) {
    auto target = followLinks(path);
    if (!target) return Status::Fail(target.error());
    std::optional<struct stat> old;
    if (struct stat st {}; ::stat(target->c_str(), &st) == 0) {
        if (auto ok = checkReplaceable(*target, st); !ok.ok()) return ok;
        old = st;
    } else if (errno != ENOENT) {
        return Status::Fail(errnoText("stat", *target, errno));
    }

    const std::filesystem::path folder = target->has_parent_path() ? target->parent_path() : ".";
    const std::string name = target->filename().string();
    if (leftovers == Leftovers::Remove) removeLeftoversOf(folder, name);

    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return Status::Fail(errnoText("open", *target, errno));
    auto tmp = writeTemporary(dir.get(), *target, name, 0600,
                              [&](int fd) { return fillTemporary(fd, *target, data, old); });
    if (!tmp) return Status::Fail(tmp.error());
    // The lock is held until the rename is done: until then the temporary is never a leftover.
    if (::renameat(dir.get(), tmp->name.c_str(), dir.get(), name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir.get(), tmp->name.c_str(), 0);
        return Status::Fail(errnoText("rename", *target, err));
    }
    tmp->fd.reset();
    // Make the rename itself durable; a folder that cannot be synced changes nothing above.
    ::fsync(dir.get());
    return Status::Ok();
}

Result<bool> createFileNew(const std::filesystem::path& path, std::string_view data) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const std::string name = path.filename().string();
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return Error{errnoText("open", path, errno)};
    if (struct stat st {}; ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    else if (errno != ENOENT) return Error{errnoText("stat", path, errno)};

    auto tmp = writeTemporary(
        dir.get(), path, name, 0600, [&](int fd) { return fillTemporary(fd, path, data, std::nullopt); },
        NameAtOnce::WhenFree);
    if (!tmp) return Error{tmp.error()};
    if (tmp->name != name) {
        if (const int err = nameIfFree(dir.get(), tmp->name, name); err != 0) {
            ::unlinkat(dir.get(), tmp->name.c_str(), 0);
            if (err == EEXIST) return false;
            return Error{errnoText("rename", path, err)};
        }
    }
    tmp->fd.reset();
    ::fsync(dir.get());
    return true;
}

Status createFolders(const std::filesystem::path& path) {
    if (path.empty()) return Status::Fail("mkdir: empty path");
    std::filesystem::path current;
    for (const auto& part : path) {
        current /= part;
        if (part.empty() || part == "/") continue;
        if (::mkdir(current.c_str(), 0755) == 0) continue;
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return Status::Fail(errnoText("mkdir", current, err == EEXIST ? ENOTDIR : err));
    }
    return Status::Ok();
}

bool pathExists(const std::filesystem::path& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool isPlainPathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

}  // namespace tovi
