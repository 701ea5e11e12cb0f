#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/lang.h"
#include "core/settings.h"
#include "temp_dir.h"

namespace tovi::core {
namespace {

using test::TempDir;
using test::writeText;

std::filesystem::path ovix(const TempDir& d, const std::string& lang) {
    return getOVIXMultLangFile(d.path(), lang);
}

TEST(GetMultLang, UiKitLineRules) {
    TempDir dir;
    writeText(ovix(dir, "en"),
              "# comment = counts like any line\n"
              "tray_menu_exit=Exit\r\n"
              "two=equals=signs\n"
              "  spaced \t=\t Software Remains Here  \r\n"
              "Case=upper\n"
              "dup=first\n"
              "dup=second\n"
              "empty=\n"
              "empty=later\n"
              "nbsp=\xC2\xA0text\xE3\x80\x80\n"
              "last=no line end");
    struct Case {
        const char* key;
        const char* want;
    };
    const Case cases[] = {
        {"tray_menu_exit", "Exit"},         // CRLF reads like LF
        {"two", ""},                        // two "=" never count
        {"spaced", "Software Remains Here"},
        {" spaced ", ""},                   // the looked-up key is not trimmed
        {"case", ""},                       // case-sensitive
        {"Case", "upper"},
        {"dup", "first"},
        {"empty", ""},                      // found with an empty text; later lines unread
        {"nbsp", "text"},                   // Unicode white space is trimmed
        {"last", "no line end"},
        {"# comment", "counts like any line"},
        {"mm_model_apn_exists", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(getMultLang(dir.path(), "en", c.key), c.want) << c.key;
}

TEST(GetMultLang, LongLineEndsTheReading) {
    TempDir dir;
    // A line and its line end may take 65,536 bytes; one more ends the reading.
    writeText(ovix(dir, "en"), "a=" + std::string(65533, 'x') + "\nk=fits\n");
    writeText(ovix(dir, "tr"), "a=" + std::string(65534, 'x') + "\nk=too late\n");
    EXPECT_EQ(getMultLang(dir.path(), "en", "k"), "fits");
    EXPECT_EQ(getMultLang(dir.path(), "tr", "k"), "");
    // A last line without line end: at most 65,535 bytes.
    writeText(ovix(dir, "de"), "k=" + std::string(65533, 'x'));
    writeText(ovix(dir, "fr"), "k=" + std::string(65534, 'x'));
    EXPECT_EQ(getMultLang(dir.path(), "de", "k").size(), 65533u);
    EXPECT_EQ(getMultLang(dir.path(), "fr", "k"), "");
}

TEST(GetMultLang, LanguageChoiceAndLayouts) {
    TempDir dir;
    writeText(ovix(dir, "en"), "tray_menu_exit=Exit\n");
    writeText(ovix(dir, "tr"), "tray_menu_exit=Çıkış\n");
    writeText(getI18NMultLangFile(dir.path(), "en"), R"({"tray_menu_exit":"Other"})");

    Settings settings;
    EXPECT_EQ(getMultLang(dir.path(), settings, "tray_menu_exit"), "Exit");  // no record: en
    AppConfig tr;
    tr.Language = "tr";
    settings.setCurrent(tr);
    EXPECT_EQ(getMultLang(dir.path(), settings, "tray_menu_exit"), "Çıkış");
    // No fallback to English, and the UI-kit folder wins over the other layout.
    EXPECT_EQ(getMultLang(dir.path(), "de", "tray_menu_exit"), "");
    // Language codes that are not plain names never leave the language folder.
    EXPECT_EQ(getMultLang(dir.path(), "../lang/ovixui_en", "tray_menu_exit"), "");
    EXPECT_EQ(getMultLang(dir.path(), "", "tray_menu_exit"), "");
}

TEST(GetMultLang, AlternativeLayout) {
    TempDir dir;
    writeText(getI18NMultLangFile(dir.path(), "en"),
              R"({"tray_menu_exit":"Exit","n":5,"o":{},"nul":null})");
    writeText(getI18NMultLangFile(dir.path(), "tr"), "[\"not an object\"]");
    writeText(getI18NMultLangFile(dir.path(), "de"), "{broken");
    EXPECT_EQ(getMultLang(dir.path(), "en", "tray_menu_exit"), "Exit");
    for (const char* key : {"n", "o", "nul", "missing", "Tray_menu_exit"})
        EXPECT_EQ(getMultLang(dir.path(), "en", key), "") << key;
    EXPECT_EQ(getMultLang(dir.path(), "tr", "tray_menu_exit"), "");
    EXPECT_EQ(getMultLang(dir.path(), "de", "tray_menu_exit"), "");
}

TEST(GetMultLang, NoLayoutGivesEmpty) {
    TempDir dir;
    EXPECT_EQ(getMultLang(dir.path(), "en", "tray_menu_exit"), "");
}

}  // namespace
}  // namespace tovi::core
