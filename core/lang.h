// The core's own texts (tray labels, notification, store errors), looked up by key in the
// current language's file of the restored front-end. Nothing is cached: each lookup reads the
// file anew, so a language change shows with the next lookup.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovi::core {

class Settings;

// <D>/resources/app/res/lang/ovixui_<language>.ovixl
std::filesystem::path getOVIXMultLangFile(const std::filesystem::path& dataFolder,
                                          const std::string& language);
// <D>/resources/app/locales/<language>/common.json
std::filesystem::path getI18NMultLangFile(const std::filesystem::path& dataFolder,
                                          const std::string& language);

// The text of key in the UI-kit layout: the first line holding exactly one "=" whose trimmed
// left side equals key gives its trimmed right side. Empty when there is none.
std::string getOVIXMultLang(const std::filesystem::path& dataFolder, const std::string& language,
                            std::string_view key);
// The text of key in the alternative layout (one flat JSON object); empty when the member is
// missing or not a text.
std::string getI18NMultLang(const std::filesystem::path& dataFolder, const std::string& language,
                            std::string_view key);

// The text of key in the given language: the UI-kit layout when its folder exists, else the
// alternative layout when its folder exists, else empty. Never fails; a language code that is
// not a plain name gives the empty text.
std::string getMultLang(const std::filesystem::path& dataFolder, const std::string& language,
                        std::string_view key);
// The same in the current language of the settings ("en" before the first load).
std::string getMultLang(const std::filesystem::path& dataFolder, const Settings& settings,
                        std::string_view key);

// The line rule for one line without its line end: true, with text set, when the line holds
// exactly one "=" and its trimmed left side is key.
bool matchLangLine(std::string_view line, std::string_view key, std::string& text);

// Removes leading and trailing Unicode white space from UTF-8 text.
std::string_view trimSpace(std::string_view s);

}  // namespace tovi::core
