// Loads every model data file the program ships and checks the rules the readers
// rely on: the core's decoder refuses wrong types and out-of-range numbers, and the
// pages look keys up case-sensitively.
#include <filesystem>
#include <limits>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "shipped_files.h"

namespace tovi::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kDeviceDir = appDir() / "device";
constexpr int kPictureWidth = 540;
constexpr int kPictureHeight = 450;
constexpr int kModes = 4;
constexpr int kMouseKeySlots = 12;

bool matches(const json& v, const char* pattern) {
  return v.is_string() && std::regex_match(v.get<std::string>(), std::regex(pattern));
}

bool isIntIn(const json& v, int64_t lo, int64_t hi) {
  if (!v.is_number_integer()) return false;
  const auto n = v.get<int64_t>();
  return n >= lo && n <= hi;
}

constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();

json modelList() {
  const auto list = loadJson(kDeviceDir / "modellist.json");
  return list ? *list : json();
}

TEST(ModelList, RowsAreWellFormed) {
  const auto list = modelList();
  ASSERT_TRUE(list.is_array());
  ASSERT_FALSE(list.empty());
  const std::set<std::string> kinds = {"Mouse_Game", "Dongle", "Keyboard", "Mouse_Office", "Mouse"};
  std::set<std::string> ids;
  for (const auto& row : list) {
    SCOPED_TRACE(row.dump());
    ASSERT_TRUE(row.is_object());
    for (const char* member : {"ModelID", "Name", "Type", "FWID", "FWVersion"}) {
      EXPECT_TRUE(row.contains(member) && row[member].is_string()) << member;
    }
    // ModelID names folders, so it must be one plain path component: the pattern ensures it.
    EXPECT_TRUE(matches(row["ModelID"], "0x[0-9A-Fa-f]{8}"));
    EXPECT_TRUE(matches(row["FWID"], "0x[0-9A-Fa-f]{8}"));
    EXPECT_TRUE(matches(row["FWVersion"], "0x[0-9A-Fa-f]{4}"));
    EXPECT_FALSE(row.value("Name", "").empty());
    EXPECT_TRUE(kinds.count(row.value("Type", ""))) << "unknown Type";
    EXPECT_TRUE(ids.insert(row.value("ModelID", "")).second) << "duplicate ModelID";
  }
}

TEST(ModelList, EveryPageModelHasItsFolderAndEveryFolderIsListed) {
  const auto list = modelList();
  ASSERT_TRUE(list.is_array());
  std::set<std::string> listed;
  for (const auto& row : list) {
    const auto id = row.value("ModelID", "");
    listed.insert(id);
    const auto folder = kDeviceDir / id;
    // A receiver is never offered as a page; every other kind needs its data.
    if (row.value("Type", "") == "Dongle" && !fs::exists(folder)) continue;
    for (const char* file : {"config.json", "data/keymap.json", "data/profile.json"}) {
      EXPECT_TRUE(fs::is_regular_file(folder / file)) << id << "/" << file;
    }
  }
  for (const auto& entry : fs::directory_iterator(kDeviceDir)) {
    if (entry.is_directory()) {
      EXPECT_TRUE(listed.count(entry.path().filename().string())) << "unlisted folder " << entry.path();
    }
  }
}

// Runs check(folder) for every model that ships a folder.
template <typename Check>
void forEachModelFolder(Check check) {
  const auto list = modelList();
  ASSERT_TRUE(list.is_array());
  int seen = 0;
  for (const auto& row : list) {
    const auto id = row.value("ModelID", "");
    if (!fs::is_directory(kDeviceDir / id)) continue;
    SCOPED_TRACE(id);
    check(kDeviceDir / id);
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

void checkSensor(const json& sensor, std::set<int64_t>& dpis) {
  ASSERT_TRUE(sensor.is_object());
  EXPECT_TRUE(sensor.value("Name", json()).is_string());
  const auto steps = sensor.value("DPIs", json());
  ASSERT_TRUE(steps.is_array());
  ASSERT_FALSE(steps.empty());
  int64_t level = 0;
  int64_t lastDpi = 0;
  std::set<int64_t> values;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.dump());
    ++level;
    // Level is the step's position from 1 and must fit the record's 8 bits.
    EXPECT_TRUE(isIntIn(step.value("Level", json()), 1, 255));
    EXPECT_EQ(step.value("Level", 0), level);
    EXPECT_TRUE(isIntIn(step.value("Value", json()), 0, 255));
    EXPECT_TRUE(values.insert(step.value("Value", -1)).second) << "duplicate register value";
    EXPECT_TRUE(isIntIn(step.value("DPI", json()), 1, kI32Max));
    EXPECT_GT(step.value("DPI", 0), lastDpi) << "steps out of order";
    lastDpi = step.value("DPI", 0);
    dpis.insert(lastDpi);
  }
}

void checkDpiPanel(const json& dpi, const std::set<int64_t>& sensorDpis) {
  ASSERT_TRUE(dpi.is_object());
  const auto levels = dpi.value("DPIs", json::array());
  ASSERT_TRUE(levels.is_array());
  int64_t maxLevels = std::min<int64_t>(8, static_cast<int64_t>(sensorDpis.size()));
  if (dpi.contains("MaxLevels")) {
    EXPECT_TRUE(isIntIn(dpi["MaxLevels"], 1, 8));
    maxLevels = dpi.value("MaxLevels", 0);
  }
  EXPECT_LE(static_cast<int64_t>(levels.size()), maxLevels);
  for (const auto& d : levels) EXPECT_TRUE(sensorDpis.count(d.is_number_integer() ? d.get<int64_t>() : -1)) << d;
  if (dpi.contains("DPILevel")) {
    EXPECT_TRUE(isIntIn(dpi["DPILevel"], 0, static_cast<int64_t>(levels.size()) - 1));
  }
  int64_t index = 0;
  for (const auto& led : dpi.value("DPILEDs", json::array())) {
    EXPECT_EQ(led.value("Index", -1), index++) << led;
    EXPECT_TRUE(matches(led.value("Value", json()), "#[0-9A-Fa-f]{6}")) << led;
  }
  EXPECT_LE(index, 8);
  for (const char* flag : {"DPILEDEditable", "FullColor"}) {
    if (dpi.contains(flag)) {
      EXPECT_TRUE(dpi[flag].is_boolean()) << flag;
    }
  }
}

TEST(ModelConfig, MatchesTheReaders) {
  forEachModelFolder([](const fs::path& folder) {
    const auto config = loadJson(folder / "config.json");
    ASSERT_TRUE(config && config->is_object());
    std::set<int64_t> effects;
    for (const auto& le : config->value("LETable", json::array())) {
      SCOPED_TRACE(le.dump());
      EXPECT_TRUE(le.value("Name", json()).is_string());
      EXPECT_TRUE(le.value("Lang", json()).is_string());
      // Written to the device as an 8-bit effect number.
      EXPECT_TRUE(isIntIn(le.value("Value", json()), 0, 255));
      EXPECT_TRUE(effects.insert(le.value("Value", -1)).second) << "duplicate effect";
      if (le.contains("Config")) {
        EXPECT_TRUE(isIntIn(le["Config"], 0, 255));
      }
    }
    std::set<int64_t> sensorDpis;
    if (config->contains("SensorInfo")) checkSensor((*config)["SensorInfo"], sensorDpis);
    if (config->contains("DPI")) checkDpiPanel((*config)["DPI"], sensorDpis);
    if (config->contains("Advance")) {
      for (const auto& [name, value] : (*config)["Advance"].items()) EXPECT_TRUE(value.is_boolean()) << name;
    }
  });
}

TEST(ModelKeyMap, EntriesAreComplete) {
  forEachModelFolder([](const fs::path& folder) {
    const auto keymap = loadJson(folder / "data" / "keymap.json");
    ASSERT_TRUE(keymap && keymap->is_array());
    ASSERT_FALSE(keymap->empty());
    std::set<int64_t> logic;
    for (const auto& key : *keymap) {
      SCOPED_TRACE(key.dump());
      EXPECT_TRUE(matches(key.value("KeyName", json()), "[A-Za-z_][A-Za-z0-9_]*"));
      EXPECT_TRUE(key.value("Show", json()).is_string());
      EXPECT_TRUE(isIntIn(key.value("LogicCode", json()), 0, kMouseKeySlots - 1));
      EXPECT_TRUE(logic.insert(key.value("LogicCode", -1)).second) << "duplicate LogicCode";
      EXPECT_TRUE(isIntIn(key.value("LocationCode", json()), -1, kI32Max));
      const auto pos = key.value("Position", json());
      ASSERT_TRUE(pos.is_object());
      for (const char* m : {"Left", "Top", "Width", "Height"}) EXPECT_TRUE(isIntIn(pos.value(m, json()), kI32Min, kI32Max)) << m;
      // The rectangle lies on the device picture.
      EXPECT_GE(pos.value("Left", -1), 0);
      EXPECT_GE(pos.value("Top", -1), 0);
      EXPECT_GT(pos.value("Width", 0), 0);
      EXPECT_GT(pos.value("Height", 0), 0);
      EXPECT_LE(pos.value("Left", 0) + pos.value("Width", 0), kPictureWidth);
      EXPECT_LE(pos.value("Top", 0) + pos.value("Height", 0), kPictureHeight);
    }
  });
}

TEST(ModelProfile, FourModesCoveringTheKeyMap) {
  forEachModelFolder([](const fs::path& folder) {
    const auto keymap = loadJson(folder / "data" / "keymap.json");
    const auto profile = loadJson(folder / "data" / "profile.json");
    ASSERT_TRUE(keymap && keymap->is_array());
    ASSERT_TRUE(profile && profile->is_object());
    std::set<int64_t> mapped;
    for (const auto& key : *keymap) mapped.insert(key.value("LogicCode", -1));

    const auto keySet = profile->value("KeySet", json());
    ASSERT_TRUE(keySet.is_array());
    ASSERT_EQ(keySet.size(), static_cast<size_t>(kModes));
    for (size_t mode = 0; mode < keySet.size(); ++mode) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      const auto& layer = keySet[mode];
      ASSERT_TRUE(layer.is_array());
      EXPECT_EQ(layer.size(), keymap->size());
      std::set<int64_t> indexes;
      for (const auto& key : layer) {
        SCOPED_TRACE(key.dump());
        EXPECT_TRUE(isIntIn(key.value("Index", json()), 0, kMouseKeySlots - 1));
        EXPECT_TRUE(indexes.insert(key.value("Index", -1)).second) << "duplicate Index";
        for (const char* m : {"Name", "Lang", "Show"}) EXPECT_TRUE(key.value(m, json()).is_string()) << m;
        EXPECT_TRUE(matches(key.value("Value", json()), "0x[0-9A-F]{4}"));
      }
      EXPECT_EQ(indexes, mapped) << "every mapped key needs a default, and only those";
    }
  });
}

}  // namespace
}  // namespace tovi::test
