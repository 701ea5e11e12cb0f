#include "common/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/file_io.h"

namespace tovi {
namespace {

constexpr std::string_view kTemporaryMark = "~tovi-tmp-";
// What earlier versions marked their temporaries with; FAT and exFAT refuse the control character.
constexpr std::string_view kEarlierMark = "\x01tmp-";
constexpr std::size_t kTemporarySuffix = 6;

// The lock that marks a temporary as its writer's, taken without waiting: a temporary is locked
// by whoever opened it first, and one that another process opened by its name as it appeared and
// locked stays locked for as long as that process likes.
bool lockExclusive(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The part of a file's name its temporaries carry: the whole name, cut so that the temporary's
// name still fits the file system's limit. The cut never splits a character: a file system
// that keeps names as UTF-16 (FAT, exFAT, NTFS) refuses a name that is not UTF-8.
std::string_view temporaryStem(std::string_view fileName, std::string_view mark) {
    std::size_t keep = kMaxNameBytes - 1 - mark.size() - kTemporarySuffix;
    if (fileName.size() <= keep) return fileName;
    while (keep > 0 && (static_cast<unsigned char>(fileName[keep]) & 0xC0) == 0x80) --keep;
    return fileName.substr(0, keep);
}

// The stem and mark of a temporary's name; none for any other name.
struct TemporaryParts {
    std::string_view stem;
    std::string_view mark;
};

std::optional<TemporaryParts> partsOf(std::string_view name) {
    if (name.size() < 1 + kTemporarySuffix || name.front() != '.') return std::nullopt;
    for (const char c : name.substr(name.size() - kTemporarySuffix)) {
        if (!isLetterOrDigit(c)) return std::nullopt;
    }
    const std::string_view head = name.substr(1, name.size() - 1 - kTemporarySuffix);
    for (const std::string_view mark : {kTemporaryMark, kEarlierMark}) {
        if (head.size() > mark.size() && head.ends_with(mark))
            return TemporaryParts{head.substr(0, head.size() - mark.size()), mark};
    }
    return std::nullopt;
}

std::string randomSuffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kTemporarySuffix] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                             static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (auto& b : bytes) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string out;
    for (const unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
    return out;
}

std::string temporaryNameFor(std::string_view fileName) {
    std::string name = ".";
    name += temporaryStem(fileName, kTemporaryMark);
    name += kTemporaryMark;
    name += randomSuffix();
    return name;
}

// First choice: a file without a name while it is written, named only once it is complete, so
// a writer that dies mid-write leaves nothing behind. None when the file system or the system
// cannot do that; an error for a failure of the write itself.
std::optional<Result<Temporary>> writeUnnamed(int dirFd, std::string_view fileName, mode_t createMode,
                                              const std::function<Status(int)>& fill, NameAtOnce nameAtOnce) {
    Temporary tmp;
    tmp.fd.reset(::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode));
    if (!tmp.fd.valid()) return std::nullopt;
    if (!lockExclusive(tmp.fd.get())) return std::nullopt;   // without a name, nobody else opens it
    if (Status st = fill(tmp.fd.get()); !st) return Result<Temporary>(Error{st.message()});
    const std::string self = "/proc/self/fd/" + std::to_string(tmp.fd.get());
    if (nameAtOnce == NameAtOnce::WhenFree) {
        const std::string name(fileName);
        if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tmp.name = name;
            return Result<Temporary>(std::move(tmp));
        }
        // Taken (or no /proc): the usual way, through a temporary's name.
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryNameFor(fileName);
        if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tmp.name = std::move(name);
            return Result<Temporary>(std::move(tmp));
        }
        if (errno != EEXIST) return std::nullopt;  // no /proc, for one
    }
    return std::nullopt;
}

// Otherwise: a named temporary, locked at once. A leftover-removal that got to the name before
// the lock did leaves us without one, and so does another process that opened it by its name
// and locked it first; then a new one is made.
Result<Temporary> writeNamed(int dirFd, const std::filesystem::path& shownAs, std::string_view fileName,
                             mode_t createMode, const std::function<Status(int)>& fill) {
    int lastError = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        Temporary tmp;
        tmp.name = temporaryNameFor(fileName);
        tmp.fd.reset(::openat(dirFd, tmp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              createMode));
        if (!tmp.fd.valid()) {
            if (errno == EEXIST) continue;
            return Error{errnoText("open", shownAs, errno)};
        }
        struct stat mine {}, named {};
        if (::fstat(tmp.fd.get(), &mine) != 0) return Error{errnoText("stat", shownAs, errno)};
        if (!lockExclusive(tmp.fd.get())) {
            if (errno != EWOULDBLOCK) return Error{errnoText("lock", shownAs, errno)};
            // Left to whoever holds it, without its name (still ours unless a removal took it).
            lastError = EWOULDBLOCK;
            if (::fstatat(dirFd, tmp.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(mine, named))
                ::unlinkat(dirFd, tmp.name.c_str(), 0);
            continue;
        }
        if (::fstatat(dirFd, tmp.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(mine, named)) continue;
        if (Status st = fill(tmp.fd.get()); !st) {
            ::unlinkat(dirFd, tmp.name.c_str(), 0);
            return Error{st.message()};
        }
        return tmp;
    }
    return Error{errnoText(lastError == EEXIST ? "open" : "lock", shownAs, lastError)};
}

}  // namespace

bool isTemporaryName(std::string_view name) { return partsOf(name).has_value(); }

Result<Temporary> writeTemporary(int dirFd, const std::filesystem::path& shownAs, std::string_view fileName,
                                 mode_t createMode, const std::function<Status(int fd)>& fill, NameAtOnce nameAtOnce) {
    if (auto unnamed = writeUnnamed(dirFd, fileName, createMode, fill, nameAtOnce)) return std::move(*unnamed);
    return writeNamed(dirFd, shownAs, fileName, createMode, fill);
}

bool removeLeftoverTemporary(const std::filesystem::path& folder, std::string_view name) {
    if (!isTemporaryName(name)) return false;
    const std::filesystem::path path = folder / std::string(name);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return false;
    struct stat mine {}, named {};
    if (::fstat(fd.get(), &mine) != 0 || !S_ISREG(mine.st_mode)) return false;
    // Its writer holds the lock until the temporary is renamed or removed.
    if (!lockExclusive(fd.get())) return false;
    if (::lstat(path.c_str(), &named) != 0 || !sameFile(mine, named)) return false;
    return ::unlink(path.c_str()) == 0;
}

void removeLeftoversOf(const std::filesystem::path& folder, std::string_view fileName) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (const auto parts = partsOf(name); parts && parts->stem == temporaryStem(fileName, parts->mark))
            names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) removeLeftoverTemporary(folder, name);
}

}  // namespace tovi
