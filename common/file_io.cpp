#include "common/file_io.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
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

// A file that exists must be writable by us: a read-only settings file stays read-only.
Status checkReplaceable(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Status::Ok();
        return Status::Fail(errnoText("stat", path, errno));
    }
    if (S_ISDIR(st.st_mode)) return Status::Fail(errnoText("open", path, EISDIR));
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return Status::Fail(errnoText("open", path, EACCES));
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return Status::Fail(errnoText("open", path, errno));
    return Status::Ok();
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

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data) {
    if (auto st = checkReplaceable(path); !st.ok()) return st;

    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string tmpl = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0) return Status::Fail(errnoText("open", path, errno));
    const std::string tmpPath = tmpl;

    auto fail = [&](std::string_view op, int err) {
        fd.reset();
        ::unlink(tmpPath.c_str());
        return Status::Fail(errnoText(op, path, err));
    };
    if (::fchmod(fd.get(), 0644) != 0) return fail("chmod", errno);
    if (!writeAll(fd.get(), data)) return fail("write", errno);
    if (::fsync(fd.get()) != 0) return fail("sync", errno);
    if (::close(fd.release()) != 0) return fail("close", errno);
    if (::rename(tmpPath.c_str(), path.c_str()) != 0) return fail("rename", errno);

    // Make the rename itself durable; a folder that cannot be synced changes nothing above.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return Status::Ok();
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
