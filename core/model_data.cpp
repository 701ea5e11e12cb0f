/*
 * Reads the front-end's model data. The model list is decoded row by row into an all-text form,
 * and its firmware numbers are then converted with parseModelNumber; a model's configuration, key
 * map and default profile are decoded straight into their records by readRecord. Model IDs are
 * checked as plain path components before any per-model path is built. A missing file, a bad row
 * or a failed decode gives none, never part of the data.
 */
#include "core/model_data.h"

#include <limits>

#include "common/file_io.h"

namespace tovi::core {
namespace {

// The reading form of one row of "modellist.json": every member is a text.
struct ModelRow {
    std::string ModelID;
    std::string Name;
    std::string Type;
    std::string FWID;
    std::string FWVersion;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ModelID", &ModelRow::ModelID),
                          json::field("Name", &ModelRow::Name), json::field("Type", &ModelRow::Type),
                          json::field("FWID", &ModelRow::FWID),
                          json::field("FWVersion", &ModelRow::FWVersion)};
    }
};

// Lowers ASCII letters only, without the C locale, so base prefixes and digit letters compare the
// same on every system.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "_" only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
    // saw holds what came last: '^' the start, '0' a digit, '_' an underscore, '!' anything else;
    // after a base prefix it starts as '0', so "0x_1F" passes while "_1" does not.
    char saw = '^';
    std::size_t i = 0;
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        // Letters a to f count as digits only after a "0x" prefix.
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        // A "_" directly before a non-digit fails the text.
        if (saw == '_') return false;
        saw = '!';
    }
    // A trailing "_" fails: "1_000" passes, "10_" and "1__0" do not.
    return saw != '_';
}

// Folder names taken from a request or a file must stay inside the model folder.
bool validModelID(const std::string& modelID) { return isPlainPathComponent(modelID); }

template <class T>
std::optional<T> readRecord(const std::filesystem::path& path, T record) {
    auto text = readFile(path);
    if (!text) return std::nullopt;
    // Members the file lacks keep the values of the record passed in; a failed decode gives none,
    // not a partly filled record.
    if (!json::decode(std::string_view(*text), record).ok()) return std::nullopt;
    return record;
}

}  // namespace

std::uint64_t parseModelNumber(std::string_view text, std::uint64_t max) {
    // Empty text is not a number and gives 0.
    if (text.empty()) return 0;
    const std::string_view whole = text;
    unsigned base = 10;
    // A bare "0" leaves no digits and gives 0; "010" reads as octal 8; "0x" alone is too short for
    // the hexadecimal branch, so it becomes octal "x", whose digit value 33 fails the base check
    // and gives 0.
    if (text[0] == '0') {
        if (text.size() >= 3 && lower(text[1]) == 'b') base = 2, text.remove_prefix(2);
        else if (text.size() >= 3 && lower(text[1]) == 'o') base = 8, text.remove_prefix(2);
        else if (text.size() >= 3 && lower(text[1]) == 'x') base = 16, text.remove_prefix(2);
        else base = 8, text.remove_prefix(1);
    }
    // Any n at or above this bound would overflow n * base in 64 bits.
    const std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / base + 1;
    bool underscores = false;
    std::uint64_t n = 0;
    // Underscores are skipped here and their placement is judged once the whole text is read.
    for (const char c : text) {
        unsigned d;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = static_cast<unsigned>(lower(c) - 'a' + 10);
        } else {
            return 0;
        }
        // A digit outside the base gives 0, as '8' in octal or 'a' in decimal.
        if (d >= base) return 0;
        // Too large ends the reading at once, whatever follows.
        if (n >= cutoff) return max;
        n *= base;
        const std::uint64_t n1 = n + d;
        // n1 < n catches a wrap of the addition; above max clamps, so "70000" with max 0xFFFF
        // gives 65535.
        if (n1 < n || n1 > max) return max;
        n = n1;
    }
    // The rule is applied to the whole text, prefix included, so "1__2" first reads as 12 and then
    // gives 0.
    if (underscores && !underscoreOK(whole)) return 0;
    return n;
}

std::filesystem::path getModelListPath(const std::filesystem::path& dataFolder) {
    return dataFolder / "resources" / "app" / "device" / "modellist.json";
}

std::filesystem::path getModelConfigPath(const std::filesystem::path& dataFolder,
                                         const std::string& modelID) {
    return dataFolder / "resources" / "app" / "device" / modelID / "config.json";
}

std::filesystem::path getModelKeyMapPath(const std::filesystem::path& dataFolder,
                                         const std::string& modelID) {
    return dataFolder / "resources" / "app" / "device" / modelID / "data" / "keymap.json";
}

std::filesystem::path getModelProfilePath(const std::filesystem::path& dataFolder,
                                          const std::string& modelID) {
    return dataFolder / "resources" / "app" / "device" / modelID / "data" / "profile.json";
}

std::optional<std::vector<driver::Model>> getModelList(const std::filesystem::path& dataFolder) {
    auto text = readFile(getModelListPath(dataFolder));
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    if (!parsed) return std::nullopt;
    std::vector<driver::Model> models;
    // A file holding JSON null is an empty model list, not a failure.
    if (parsed->is_null()) return models;
    if (!parsed->is_array()) return std::nullopt;
    for (const auto& item : *parsed) {
        if (item.is_null()) continue;
        if (!item.is_object()) return std::nullopt;
        ModelRow row;
        // Each member is decoded as text, so one member of another JSON type makes the whole list
        // none.
        if (!json::decode(item, row).ok()) return std::nullopt;
        driver::Model model;
        model.ModelID = std::move(row.ModelID);
        model.Name = std::move(row.Name);
        model.Type = std::move(row.Type);
        // parseModelNumber clamps to the field's own maximum, so the narrowing cast keeps the
        // clamped value unchanged.
        model.FWID = static_cast<std::uint32_t>(parseModelNumber(row.FWID, 0xFFFFFFFFu));
        model.FWVersion = static_cast<std::uint16_t>(parseModelNumber(row.FWVersion, 0xFFFFu));
        models.push_back(std::move(model));
    }
    return models;
}

std::optional<ModelConfig> getModelConfig(const std::filesystem::path& dataFolder,
                                          const std::string& modelID) {
    if (!validModelID(modelID)) return std::nullopt;
    ModelConfig config;
    // Declared defaults are filled in first, so members the file leaves out keep them after
    // readRecord decodes over the record.
    json::fillDefaults(config);
    return readRecord(getModelConfigPath(dataFolder, modelID), std::move(config));
}

std::optional<std::vector<KeyMap>> getModelKeyMap(const std::filesystem::path& dataFolder,
                                                  const std::string& modelID) {
    if (!validModelID(modelID)) return std::nullopt;
    // Decoding starts from an empty vector, so the key map holds only the file's entries.
    return readRecord(getModelKeyMapPath(dataFolder, modelID), std::vector<KeyMap>{});
}

std::optional<driver::Profile> getModelProfile(const std::filesystem::path& dataFolder,
                                               const std::string& modelID) {
    if (!validModelID(modelID)) return std::nullopt;
    return readRecord(getModelProfilePath(dataFolder, modelID), driver::Profile{});
}

}  // namespace tovi::core
