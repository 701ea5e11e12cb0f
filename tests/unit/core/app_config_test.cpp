#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/settings.h"
#include "temp_dir.h"

namespace tovi::core {
namespace {

using test::TempDir;
using test::writeText;

AppConfig defaults() {
    AppConfig c;
    c.AppName = "Sorvanta Tovi R Software";
    c.Version = "1.2";
    c.WindowWidth = 1200;
    c.WindowHeight = 900;
    c.Language = "en";
    return c;
}

TEST(LoadDefaultAppConfig, FileContents) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file
        AppConfig want;
    };
    auto d = defaults();
    auto width0 = d;                         // defaults are filled before decoding
    width0.WindowWidth = 0;
    auto tr = d;
    tr.Language = "tr";
    tr.FuzzyModel = true;
    auto partial = d;                        // what decoded stays; the rest is defaulted
    partial.Version = "3.0";
    const Case cases[] = {
        {"missing", std::nullopt, d},
        {"not json", "not json {", d},
        {"empty object", "{}", d},
        {"width 0 stays", R"({"WindowWidth":0})", width0},
        {"case-insensitive keys, unknown keys ignored", R"({"language":"tr","FUZZYMODEL":true,"x":1})", tr},
        {"wrong type keeps the others", R"({"WindowWidth":"wide","Version":"3.0"})", partial},
        {"out of range", R"({"WindowWidth":4294967296,"Version":"3.0"})", partial},
        {"not an object", "[1,2]", d},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / "AppConfig.json";
        if (c.file) writeText(path, *c.file);
        EXPECT_EQ(loadDefaultAppConfig(path), c.want) << c.name;
    }
    EXPECT_EQ(loadDefaultAppConfig({}), d);
}

TEST(ReadStartupAppConfig, WhichCopyIsUsed) {
    TempDir dir;
    AppConfig installed = defaults();
    installed.Version = "installed";
    const auto settings = dir / "AppConfig.json";
    const auto defaultCopy = dir / "default.json";
    writeText(defaultCopy, R"({"Version":"copy"})");

    // No settings file at all: the installed copy.
    EXPECT_EQ(readStartupAppConfig(installed, std::nullopt, defaultCopy).Version, "installed");
    // Settings file missing: the data folder's default copy, defaulted.
    const auto fromCopy = readStartupAppConfig(installed, settings, defaultCopy);
    EXPECT_EQ(fromCopy.Version, "copy");
    EXPECT_EQ(fromCopy.WindowWidth, 1200);
    // Present but not decoding: the installed copy.
    writeText(settings, R"({"WindowWidth":"wide"})");
    EXPECT_EQ(readStartupAppConfig(installed, settings, defaultCopy).Version, "installed");
    writeText(settings, "garbage");
    EXPECT_EQ(readStartupAppConfig(installed, settings, defaultCopy).Version, "installed");
    // Decoding: exactly the file, no defaults.
    writeText(settings, R"({"Language":"tr"})");
    AppConfig want;
    want.Language = "tr";
    EXPECT_EQ(readStartupAppConfig(installed, settings, defaultCopy), want);
}

TEST(Settings, EmptyUntilLoadedAndLanguageCountsAsEn) {
    Settings s;
    EXPECT_EQ(s.current(), nullptr);
    EXPECT_EQ(s.language(), "en");
}

TEST(Settings, LoadMakesCurrentAndTellsLanguageChanges) {
    TempDir dir;
    Settings s;
    int relabels = 0;
    s.setLanguageListener([&] { ++relabels; });

    EXPECT_FALSE(s.loadAppConfig(dir.path()).has_value());  // missing
    writeText(dir / "AppConfig.json", R"({"WindowWidth":"wide"})");
    EXPECT_FALSE(s.loadAppConfig(dir.path()).has_value());  // does not decode
    EXPECT_EQ(s.current(), nullptr);

    writeText(dir / "AppConfig.json", R"({"Language":"en","WindowWidth":0})");
    auto loaded = s.loadAppConfig(dir.path());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->WindowWidth, 0);
    EXPECT_EQ(loaded->AppName, "Sorvanta Tovi R Software");
    EXPECT_EQ(relabels, 0);  // "en" before and after

    writeText(dir / "AppConfig.json", R"({"Language":"tr"})");
    ASSERT_TRUE(s.loadAppConfig(dir.path()).has_value());
    EXPECT_EQ(relabels, 1);
    EXPECT_EQ(s.language(), "tr");

    // A failed load leaves the current record as it was.
    writeText(dir / "AppConfig.json", "{");
    EXPECT_FALSE(s.loadAppConfig(dir.path()).has_value());
    EXPECT_EQ(s.language(), "tr");
}

TEST(Settings, SaveWritesTheRecordAsDecodedAndRelabelsOnChange) {
    TempDir dir;
    Settings s;
    int relabels = 0;
    s.setLanguageListener([&] { ++relabels; });

    AppConfig onlyLanguage;
    onlyLanguage.Language = "TR";
    ASSERT_TRUE(s.saveAppConfig(dir.path(), onlyLanguage).ok());
    EXPECT_EQ(test::readText(dir / "AppConfig.json"),
              R"({"AppName":"","Version":"","Homepage":"","WindowWidth":0,"WindowHeight":0,)"
              R"("Language":"TR","AutoRun":false,"FuzzyModel":false,"ModelSelect":""})");
    EXPECT_EQ(relabels, 1);  // "en" -> "TR": case counts
    ASSERT_TRUE(s.saveAppConfig(dir.path(), onlyLanguage).ok());
    EXPECT_EQ(relabels, 1);  // unchanged language

    AppConfig escaped = onlyLanguage;
    escaped.Homepage = "<a&b>";
    ASSERT_TRUE(s.saveAppConfig(dir.path(), escaped).ok());
    EXPECT_NE(test::readText(dir / "AppConfig.json").find(R"("Homepage":"\u003ca\u0026b\u003e")"),
              std::string::npos);
}

TEST(Settings, FailedSaveAnswersTheErrorAndChangesNothing) {
    TempDir dir;
    Settings s;
    AppConfig first;
    first.Language = "tr";
    ASSERT_TRUE(s.saveAppConfig(dir.path(), first).ok());
    const std::string before = test::readText(dir / "AppConfig.json");
    ::chmod((dir / "AppConfig.json").c_str(), 0444);

    AppConfig second;
    second.Language = "en";
    const Status st = s.saveAppConfig(dir.path(), second);
    EXPECT_FALSE(st.ok());
    EXPECT_NE(st.message().find("AppConfig.json"), std::string::npos) << st.message();
    EXPECT_EQ(s.language(), "tr");
    EXPECT_EQ(test::readText(dir / "AppConfig.json"), before);

    EXPECT_FALSE(s.saveAppConfig(dir / "missing", second).ok());
}

}  // namespace
}  // namespace tovi::core
