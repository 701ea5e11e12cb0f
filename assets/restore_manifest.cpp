/*
 * Keeps, reads and writes the manifest of files already checked against the store. stampOf takes a
 * file's on-disk stamp without following links. A RestoreManifest maps each name to the stamp and
 * fingerprint it was last checked with, and vouches only when all of them still agree. The text
 * form has a header line, then seven numbers and a name per line, then "end" with the count. The
 * decoder rejects anything else rather than guessing, and load and save wrap it with file reading
 * and the program's own-file writing.
 */
#include "assets/restore_manifest.h"

#include <charconv>
#include <cstdio>

#include "common/file_io.h"
#include "common/own_files.h"

namespace tovi::assets {

namespace {

// The first line must match this text exactly.
constexpr std::string_view kHeader = "tovi restore manifest 1";
constexpr std::string_view kEnd = "end ";
// A manifest of the whole front-end is a few tens of kilobytes.
constexpr std::size_t kMaxManifestSize = 4u << 20;

// For example, 2 s plus 5 ns gives 2,000,000,005.
std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A name that is empty or holds a newline, CR or NUL could not be read back as the tail of one
// line.
bool oneLine(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (c == '\n' || c == '\r' || c == '\0') return false;
    }
    return true;
}

// The next blank-separated number of `line`, consumed with its blank.
template <class T>
bool takeNumber(std::string_view& line, T& out) {
    // The number must be followed directly by a blank. So "12 x" yields 12 and leaves "x", while
    // "12" alone or "12x" fails. Leading blanks are not skipped.
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), out);
    if (ec != std::errc() || end == line.data() || end == line.data() + line.size() || *end != ' ') return false;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
    return true;
}

bool takeLine(std::string_view& text, std::string_view& line) {
    const std::size_t nl = text.find('\n');
    // A final line without its newline is not taken, so a file cut mid-line never decodes.
    if (nl == std::string_view::npos) return false;
    line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    return true;
}

Error damaged(const std::string& why) { return Error{"damaged restore manifest: " + why}; }

}  // namespace

std::optional<FileStamp> stampOf(const std::filesystem::path& file) {
    struct stat st {};
    // lstat inspects a link itself, so a link in a file's place gets no stamp.
    if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

std::optional<FileStamp> stampOf(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    FileStamp s;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modifiedNs = nanoseconds(st.st_mtim);
    s.changedNs = nanoseconds(st.st_ctim);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.device = static_cast<std::uint64_t>(st.st_dev);
    return s;
}

bool RestoreManifest::vouchesFor(std::string_view name, const FileStamp& stamp, const AssetFingerprint& entry) const {
    const auto it = files_.find(name);
    // The file's current size must also equal the entry's content size, in addition to both
    // matching what was recorded.
    return it != files_.end() && it->second.stamp == stamp && it->second.entry == entry && stamp.size == entry.Size;
}

void RestoreManifest::record(std::string_view name, const FileStamp& stamp, const AssetFingerprint& entry) {
    // Names that cannot be stored are dropped silently, so such files are checked in full every
    // time.
    if (!oneLine(name)) return;
    // A repeated name replaces its earlier record.
    files_.insert_or_assign(std::string(name), CheckedFile{stamp, entry});
}

std::string encodeRestoreManifest(const RestoreManifest& manifest) {
    std::string out(kHeader);
    out += '\n';
    char buf[160];
    for (const auto& [name, f] : manifest.files()) {
        // Seven numbers, each followed by a blank, then the name as the rest of the line. Seven
        // 20-digit numbers and their blanks take 147 bytes, which fits the buffer.
        const int n = std::snprintf(buf, sizeof buf, "%llu %lld %lld %llu %llu %llu %lu ",
                                    static_cast<unsigned long long>(f.stamp.size),
                                    static_cast<long long>(f.stamp.modifiedNs),
                                    static_cast<long long>(f.stamp.changedNs),
                                    static_cast<unsigned long long>(f.stamp.inode),
                                    static_cast<unsigned long long>(f.stamp.device),
                                    static_cast<unsigned long long>(f.entry.Size),
                                    static_cast<unsigned long>(f.entry.CRC32));
        out.append(buf, static_cast<std::size_t>(n));
        out += name;
        out += '\n';
    }
    // The closing line is "end " plus the number of file lines, for example "end 3".
    out += kEnd;
    out += std::to_string(manifest.files().size());
    out += '\n';
    return out;
}

Result<RestoreManifest> decodeRestoreManifest(std::string_view text) {
    std::string_view line;
    if (!takeLine(text, line) || line != kHeader) return damaged("unknown header");
    RestoreManifest manifest;
    std::size_t count = 0;
    while (takeLine(text, line)) {
        // File lines start with a digit, so they cannot be taken for the closing line.
        if (line.starts_with(kEnd)) {
            std::string_view rest = line.substr(kEnd.size());
            std::size_t said = 0;
            const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), said);
            // The count must be digits filling the whole rest of the line: "end " alone or "end
            // 3x" fails.
            if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) return damaged("bad closing line");
            if (said != count) return damaged("closing count does not match");
            // Anything after the closing line, even a blank line, counts as damage.
            if (!text.empty()) return damaged("text after the closing line");
            return manifest;
        }
        CheckedFile f;
        if (!takeNumber(line, f.stamp.size) || !takeNumber(line, f.stamp.modifiedNs) ||
            !takeNumber(line, f.stamp.changedNs) || !takeNumber(line, f.stamp.inode) ||
            !takeNumber(line, f.stamp.device) || !takeNumber(line, f.entry.Size) || !takeNumber(line, f.entry.CRC32)) {
            return damaged("bad file line");
        }
        if (!oneLine(line)) return damaged("bad file name");
        // A repeated name is rejected here, although record would just overwrite it.
        if (manifest.files().contains(line)) return damaged("file named twice");
        manifest.record(line, f.stamp, f.entry);
        ++count;
    }
    // Running out of lines before "end" means the text was cut short.
    return damaged("no closing line");
}

Result<RestoreManifest> loadRestoreManifest(const std::filesystem::path& file) {
    // Reading is capped at kMaxManifestSize, a bound far above any real manifest.
    auto text = readFile(file, kMaxManifestSize);
    if (!text) return Error{text.error()};
    return decodeRestoreManifest(text.value());
}

Status saveRestoreManifest(const std::filesystem::path& file, const RestoreManifest& manifest) {
    return writeOwnFile(file, encodeRestoreManifest(manifest));
}

}  // namespace tovi::assets
