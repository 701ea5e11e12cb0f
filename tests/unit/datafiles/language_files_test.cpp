// The shipped language files must read the same through the pages' loader and the
// core's simpler reader, and both languages must offer the same keys.
#include <algorithm>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shipped_files.h"

namespace tovi::test {
namespace {

// The product's 240 keys, 4 messages of the pages for refused input and failed writes,
// file_dialog_unavailable, the boot-loader page's 5 (2 while its firmware is written) and its
// footer's word for no firmware, the 13 reasons of a failed upgrade, the 3 of refused mouse
// settings and exports, and the refusal of a name too long for the file system.
constexpr size_t kKeyCount = 268;
constexpr size_t kCoreLineLimit = 65535;  // the core stops reading at a longer line

struct LangFile {
  std::vector<std::string> keys;  // file order
  std::map<std::string, std::string> texts;
  std::vector<std::string> problems;
};

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// Every line is empty or "key = text" with exactly one "=" (the core skips any
// other line), a key that is a plain script name (the pages turn keys into
// variables), and a text free of escapes, quotes and placeholders, which the
// pages would process and the core would show raw.
LangFile parseLangFile(const std::string& bytes) {
  static const std::regex kKey("[A-Za-z_][A-Za-z0-9_]*");
  LangFile file;
  size_t lineNo = 0;
  size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string raw = bytes.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    const std::string where = "line " + std::to_string(lineNo) + ": ";
    if (raw.size() >= kCoreLineLimit) file.problems.push_back(where + "too long");
    const std::string line = trim(raw);
    if (line.empty()) continue;
    if (line[0] == '#') {
      file.problems.push_back(where + "comment line");
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos || line.find('=', eq + 1) != std::string::npos) {
      file.problems.push_back(where + "needs exactly one '='");
      continue;
    }
    const std::string key = trim(line.substr(0, eq));
    const std::string text = trim(line.substr(eq + 1));
    if (!std::regex_match(key, kKey)) file.problems.push_back(where + "bad key '" + key + "'");
    if (text.empty()) file.problems.push_back(where + "empty text for " + key);
    if (text.find_first_of("\\'{}") != std::string::npos) {
      file.problems.push_back(where + "escape, quote or placeholder in " + key);
    }
    if (!file.texts.emplace(key, text).second) file.problems.push_back(where + "duplicate " + key);
    file.keys.push_back(key);
  }
  return file;
}

LangFile loadLang(const std::string& language) {
  const auto path = appDir() / "res" / "lang" / ("ovixui_" + language + ".ovixl");
  const auto bytes = readBytes(path);
  if (!bytes) {
    ADD_FAILURE() << "missing: " << path;
    return {};
  }
  EXPECT_FALSE(hasBom(*bytes)) << path;
  EXPECT_TRUE(isValidUtf8(*bytes)) << path;
  return parseLangFile(*bytes);
}

std::set<std::string> keySet(const LangFile& f) { return {f.keys.begin(), f.keys.end()}; }

TEST(LanguageFiles, EachFileIsWellFormedWithAllKeys) {
  for (const std::string language : {"en", "tr"}) {
    SCOPED_TRACE(language);
    const auto file = loadLang(language);
    EXPECT_TRUE(file.problems.empty()) << ::testing::PrintToString(file.problems);
    EXPECT_EQ(file.keys.size(), kKeyCount);
    EXPECT_EQ(file.texts.size(), kKeyCount);
  }
}

TEST(LanguageFiles, BothLanguagesHoldTheSameKeys) {
  const auto en = keySet(loadLang("en"));
  const auto tr = keySet(loadLang("tr"));
  std::vector<std::string> onlyEn, onlyTr;
  std::set_difference(en.begin(), en.end(), tr.begin(), tr.end(), std::back_inserter(onlyEn));
  std::set_difference(tr.begin(), tr.end(), en.begin(), en.end(), std::back_inserter(onlyTr));
  EXPECT_TRUE(onlyEn.empty()) << "only in English: " << ::testing::PrintToString(onlyEn);
  EXPECT_TRUE(onlyTr.empty()) << "only in Turkish: " << ::testing::PrintToString(onlyTr);
}

TEST(LanguageFiles, CoreTextsAreThere) {
  // The tray, the close-to-tray notice, the name-exists errors and the long-name refusal come
  // from these.
  const std::map<std::string, std::map<std::string, std::string>> expected = {
      {"en",
       {{"tray_menu_configuration", "Configuration"},
        {"tray_menu_exit", "Exit"},
        {"message_title", "Information"},
        {"message_body", "Software Remains Here"},
        {"mm_model_amc_exists", "The name already exists, please re-enter the name!"},
        {"mm_model_amn_exists", "The name already exists, please re-enter the name!"},
        {"name_too_long", "invalid name: longer than the file system takes (255 bytes as UTF-8)"}}},
      {"tr",
       {{"tray_menu_configuration", "Yapılandırma"},
        {"tray_menu_exit", "Çıkış"},
        {"message_title", "Bilgi"},
        {"message_body", "Yazılım Konumu"},
        {"mm_model_amc_exists", "Ad zaten mevcut, lütfen tekrar girin!"},
        {"mm_model_amn_exists", "Bu isim zaten mevcut, lütfen ismi yeniden girin!"},
        {"name_too_long", "Geçersiz ad: dosya sisteminin kabul ettiğinden uzun (UTF-8 olarak en çok 255 bayt)"}}},
  };
  for (const auto& [language, texts] : expected) {
    const auto file = loadLang(language);
    for (const auto& [key, text] : texts) {
      const auto it = file.texts.find(key);
      ASSERT_NE(it, file.texts.end()) << language << " lacks " << key;
      EXPECT_EQ(it->second, text) << language << " " << key;
    }
  }
}

// Language keys named by the model data files must exist in every language,
// or the pages show "[key]".
TEST(LanguageFiles, KeysNamedByModelDataExist) {
  std::set<std::string> named;
  const auto list = loadJson(appDir() / "device" / "modellist.json");
  ASSERT_TRUE(list && list->is_array());
  for (const auto& row : *list) {
    const auto folder = appDir() / "device" / row.value("ModelID", "");
    if (!std::filesystem::is_directory(folder)) continue;
    if (const auto config = loadJson(folder / "config.json")) {
      for (const auto& le : config->value("LETable", nlohmann::json::array())) {
        named.insert(le.value("Lang", ""));
      }
    }
    if (const auto keymap = loadJson(folder / "data" / "keymap.json")) {
      for (const auto& key : *keymap) named.insert(key.value("KeyName", ""));
    }
    if (const auto profile = loadJson(folder / "data" / "profile.json")) {
      for (const auto& layer : profile->value("KeySet", nlohmann::json::array())) {
        for (const auto& key : layer) named.insert(key.value("Lang", ""));
      }
    }
  }
  ASSERT_FALSE(named.empty());
  for (const std::string language : {"en", "tr"}) {
    const auto keys = keySet(loadLang(language));
    for (const auto& key : named) EXPECT_TRUE(keys.count(key)) << language << " lacks '" << key << "'";
  }
}

TEST(LanguageFiles, ParserCatchesBadLines) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"a = b\r\n\r\nc = d\n", true},
      {"a = b = c\n", false},       // the core would never find a
      {"just_a_key\n", false},      // no "="
      {"a = b\na = c\n", false},    // duplicate: the two readers pick different texts
      {"a = it's\n", false},        // the pages drop a lone apostrophe
      {"a = {0} items\n", false},   // placeholder the core shows raw
      {"a = line \\\nnext\n", false},
      {"1a = b\n", false},          // not a script name
      {"# a = b\n", false},         // the pages skip it, the core reads key "# a"
      {"a =\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseLangFile(c.text).problems.empty(), c.ok) << c.text;
  }
}

TEST(LanguageFiles, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"Çıkış", true},        {"关闭灯光", true},        {"\xC3", false},
      {"\xC0\xAF", false},    {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.ok) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace tovi::test
