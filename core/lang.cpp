/*
 * Looks up the core's texts by key in the current language's file of the restored front-end,
 * choosing the line-based UI-kit layout or the JSON layout by which folder exists. The line layout
 * is read in chunks and scanned one line at a time, so the file is never held whole and a line
 * over kMaxLine stops the search; the JSON layout is read whole and parsed. Both check the
 * language code before any path is built. Every failure gives the empty text, never an error.
 */
#include "core/lang.h"

#include "common/file_io.h"
#include "common/json.h"
#include "core/settings.h"

namespace tovi::core {
namespace {

// A line and its line end must fit in this many bytes; a longer line ends the reading.
constexpr std::size_t kMaxLine = 65536;

// Length of the Unicode white-space character at the start of s, 0 when there is none.
std::size_t spaceAt(std::string_view s) {
    // Forms of one, two and three bytes are tried in turn; each longer form first checks that
    // enough bytes remain, so a sequence cut short at the end of s gives 0.
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    // The ASCII space and the control range from tab to carriage return each count as one byte.
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && s.size() >= 2) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        if (b1 == 0x85 || b1 == 0xA0) return 2;
    }
    if (s.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        const auto b2 = static_cast<unsigned char>(s[2]);
        if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                // U+1680
        if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;                                                          // U+2000-200A, 2028, 2029, 202F
        if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                // U+205F
        if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                // U+3000
    }
    return 0;
}

// Length of the Unicode white-space character that ends s, 0 when there is none.
std::size_t spaceBefore(std::string_view s) {
    // Tries the last 1, 2 and 3 bytes and accepts a tail only when spaceAt reads exactly that many
    // bytes from it, so a tail that is only the end of a longer character is not taken.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        if (spaceAt(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

bool isPlainName(const std::string& language) { return isPlainPathComponent(language); }

}  // namespace

// Strips whole characters from each end until none is left; an input made only of white space
// becomes empty.
std::string_view trimSpace(std::string_view s) {
    while (const std::size_t n = spaceAt(s)) s.remove_prefix(n);
    while (const std::size_t n = spaceBefore(s)) s.remove_suffix(n);
    return s;
}

bool matchLangLine(std::string_view line, std::string_view key, std::string& text) {
    // A line with no "=" or with a second one never matches: "a = b" gives "b" for key "a", while
    // "a=b=c" matches nothing, so a text holding "=" cannot be read from this layout.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || line.find('=', eq + 1) != std::string_view::npos)
        return false;
    if (trimSpace(line.substr(0, eq)) != key) return false;
    // text is written only on a match, so a call that fails leaves the caller's earlier value in
    // place.
    text = std::string(trimSpace(line.substr(eq + 1)));
    return true;
}

std::filesystem::path getOVIXMultLangFile(const std::filesystem::path& dataFolder,
                                          const std::string& language) {
    return dataFolder / "resources" / "app" / "res" / "lang" / ("ovixui_" + language + ".ovixl");
}

std::filesystem::path getI18NMultLangFile(const std::filesystem::path& dataFolder,
                                          const std::string& language) {
    return dataFolder / "resources" / "app" / "locales" / language / "common.json";
}

std::string getOVIXMultLang(const std::filesystem::path& dataFolder, const std::string& language,
                            std::string_view key) {
    // A language that isPlainName rejects gives the empty text before any path is built or file
    // opened.
    if (!isPlainName(language)) return {};
    auto file = ReadableFile::open(getOVIXMultLangFile(dataFolder, language));
    if (!file) return {};

    std::string buffer;
    std::string text;
    char chunk[16384];
    bool eof = false;
    std::size_t scanned = 0;  // bytes of buffer already searched for a line end
    for (;;) {
        // Searching from scanned rather than from 0 means bytes already searched in earlier passes
        // are not searched again.
        const auto nl = buffer.find('\n', scanned);
        if (nl != std::string::npos) {
            // A line longer than kMaxLine with its "\n" ends the search with the empty text, even
            // when it arrived whole in one chunk.
            if (nl + 1 > kMaxLine) return {};
            std::string_view line(buffer.data(), nl);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (matchLangLine(line, key, text)) return text;
            // The unmatched line is dropped from the front, so the buffer always starts at the
            // next line's first byte.
            buffer.erase(0, nl + 1);
            scanned = 0;
            continue;
        }
        scanned = buffer.size();
        if (buffer.size() >= kMaxLine) return {};  // no line end within the limit
        // At end of file the bytes left over are the last line, which has no line end.
        if (eof) {
            if (buffer.empty()) return {};
            std::string_view line(buffer);
            if (line.back() == '\r') line.remove_suffix(1);
            return matchLangLine(line, key, text) ? text : std::string();
        }
        // A failed read ends the lookup with the empty text; a read of 0 bytes sets eof, and the
        // loop runs once more to handle what is left in the buffer.
        const auto n = file->read(chunk);
        if (!n) return {};
        eof = *n == 0;
        buffer.append(chunk, *n);
    }
}

std::string getI18NMultLang(const std::filesystem::path& dataFolder, const std::string& language,
                            std::string_view key) {
    if (!isPlainName(language)) return {};
    auto content = readFile(getI18NMultLangFile(dataFolder, language));
    if (!content) return {};
    auto parsed = json::parse(*content);
    // Only a top-level object is searched, and its member names are matched exactly, with no
    // trimming.
    if (!parsed || !parsed->is_object()) return {};
    const auto it = parsed->find(std::string(key));
    if (it == parsed->end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string getMultLang(const std::filesystem::path& dataFolder, const std::string& language,
                        std::string_view key) {
    // The UI-kit layout wins whenever its folder exists, even when its file for this language is
    // missing; the JSON layout is then not tried.
    if (pathExists(dataFolder / "resources" / "app" / "res" / "lang"))
        return getOVIXMultLang(dataFolder, language, key);
    if (pathExists(dataFolder / "resources" / "app" / "locales"))
        return getI18NMultLang(dataFolder, language, key);
    return {};
}

std::string getMultLang(const std::filesystem::path& dataFolder, const Settings& settings,
                        std::string_view key) {
    return getMultLang(dataFolder, settings.language(), key);
}

}  // namespace tovi::core
