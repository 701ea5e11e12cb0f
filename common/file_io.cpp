#include "common/file_io.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi {
namespace {

std::string errnoText(std::string_view op, const std::filesystem::path& path, int err) {
    std::string text(op);
    text += ' ';
    text += path.string();
    text += ": ";
    text += std::strerror(err);
    return text;
}

// Closes a descriptor on every path out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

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

bool lockExclusive(int fd, bool wait) {
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return Status::Fail(errnoText("open", path, errno));
    return Status::Ok();
}

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporarySuffix = 6;  // as mkstemp's XXXXXX

// The part of a file's name its temporaries carry: the whole name, cut so that the temporary's
// name still fits the file system's limit.
std::string temporaryStem(std::string_view fileName) {
    const std::size_t room = kMaxNameBytes - 1 - kTemporaryMark.size() - kTemporarySuffix;
    return std::string(fileName.substr(0, room));
}

std::string randomSuffix() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kTemporarySuffix] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                             static_cast<std::uint64_t>(std::chrono::steady_clock::now()
                                                            .time_since_epoch()
                                                            .count());
        for (auto& b : bytes) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string out;
    for (const unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
    return out;
}

// A temporary file holding the new content, locked, flushed, with the mode and owner it is to
// have, and with a name in the folder.
struct Temporary {
    Fd fd{-1};
    std::string path;
};

// Mode, owner and content of a fresh temporary file.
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

// First choice: a file without a name while it is written (O_TMPFILE), named only once it is
// complete, so a writer that dies mid-write leaves nothing behind. None when the file system
// or the system cannot do that; an error for a failure of the write itself.
std::optional<Result<Temporary>> writeUnnamed(const std::filesystem::path& folder,
                                              const std::string& stem,
                                              const std::filesystem::path& target,
                                              std::string_view data,
                                              const std::optional<struct stat>& old) {
    Temporary tmp;
    tmp.fd = Fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (tmp.fd.get() < 0) return std::nullopt;
    if (!lockExclusive(tmp.fd.get(), true)) return std::nullopt;
    if (auto st = fillTemporary(tmp.fd.get(), target, data, old); !st.ok())
        return Result<Temporary>(Error{st.message()});
    const std::string self = "/proc/self/fd/" + std::to_string(tmp.fd.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = (folder / ("." + stem + std::string(kTemporaryMark) +
                                            randomSuffix())).string();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tmp.path = name;
            return Result<Temporary>(std::move(tmp));
        }
        if (errno != EEXIST) return std::nullopt;  // no /proc, for one
    }
    return std::nullopt;
}

// Otherwise: a named temporary (mkstemp), locked at once. A leftover-removal that got to the
// name before the lock did leaves us without one; then a new one is made.
Result<Temporary> writeNamed(const std::filesystem::path& folder, const std::string& stem,
                             const std::filesystem::path& target, std::string_view data,
                             const std::optional<struct stat>& old) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmpl = (folder / ("." + stem + std::string(kTemporaryMark) + "XXXXXX")).string();
        Temporary tmp;
        tmp.fd = Fd(::mkostemp(tmpl.data(), O_CLOEXEC));
        if (tmp.fd.get() < 0) return Error{errnoText("open", target, errno)};
        tmp.path = tmpl;
        struct stat mine {}, named {};
        if (!lockExclusive(tmp.fd.get(), true) || ::fstat(tmp.fd.get(), &mine) != 0)
            return Error{errnoText("lock", target, errno)};
        if (::lstat(tmp.path.c_str(), &named) != 0 || !sameFile(mine, named)) continue;
        if (auto st = fillTemporary(tmp.fd.get(), target, data, old); !st.ok()) {
            ::unlink(tmp.path.c_str());
            return Error{st.message()};
        }
        return tmp;
    }
    return Error{errnoText("open", target, EEXIST)};
}

// Removes the leftover temporaries of one file (those of its stem) from the folder.
void removeLeftoversOf(const std::filesystem::path& folder, std::string_view stem) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (isTemporaryName(name) &&
            name.substr(1, name.size() - 1 - kTemporaryMark.size() - kTemporarySuffix) == stem)
            names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) removeLeftoverTemporary(folder, name);
}

}  // namespace

Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return Error{errnoText("open", path, errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error{errnoText("read", path, errno)};
    if (!S_ISREG(st.st_mode)) return Error{"read " + path.string() + ": not a regular file"};
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
        return Error{"read " + path.string() + ": file too large"};
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{errnoText("read", path, errno)};
        }
        if (n == 0) break;
        if (content.size() + static_cast<std::size_t>(n) > maxBytes)
            return Error{"read " + path.string() + ": file too large"};
        content.append(buf, static_cast<std::size_t>(n));
    }
    return content;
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
    const std::string stem = temporaryStem(target->filename().string());
    if (leftovers == Leftovers::Remove) removeLeftoversOf(folder, stem);

    auto unnamed = writeUnnamed(folder, stem, *target, data, old);
    Result<Temporary> tmp = unnamed ? std::move(*unnamed) : writeNamed(folder, stem, *target, data, old);
    if (!tmp) return Status::Fail(tmp.error());
    // The lock is held until the rename is done: until then the temporary is never a leftover.
    if (::rename(tmp->path.c_str(), target->c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp->path.c_str());
        return Status::Fail(errnoText("rename", *target, err));
    }
    tmp->fd.reset();

    // Make the rename itself durable; a folder that cannot be synced changes nothing above.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return Status::Ok();
}

bool isTemporaryName(std::string_view name) {
    const std::size_t tail = kTemporaryMark.size() + kTemporarySuffix;
    if (name.size() < 2 + tail || name.front() != '.') return false;
    if (name.substr(name.size() - tail, kTemporaryMark.size()) != kTemporaryMark) return false;
    for (const char c : name.substr(name.size() - kTemporarySuffix)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

bool removeLeftoverTemporary(const std::filesystem::path& folder, std::string_view name) {
    if (!isTemporaryName(name)) return false;
    const std::filesystem::path path = folder / std::string(name);
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return false;
    struct stat mine {}, named {};
    if (::fstat(fd.get(), &mine) != 0 || !S_ISREG(mine.st_mode)) return false;
    // Its writer holds the lock until the temporary is renamed or removed.
    if (!lockExclusive(fd.get(), false)) return false;
    if (::lstat(path.c_str(), &named) != 0 || !sameFile(mine, named)) return false;
    return ::unlink(path.c_str()) == 0;
}

Status createFolders(const std::filesystem::path& path) {
    if (path.empty()) return Status::Fail("mkdir: empty path");
    std::filesystem::path current;
    for (const auto& part : path) {
        current /= part;
        if (part.empty() || part == "/" ) continue;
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
