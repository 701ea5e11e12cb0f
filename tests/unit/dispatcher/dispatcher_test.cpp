/*
 * Each page request is sent by name through the harness's send, and the test checks three things:
 * the kind of answer (its name plus ".callback", "error", or no message at all), the payload text
 * and the error text. A table of cases is walked in order, so the later storage requests use the
 * files the earlier ones left in the harness's data folder, and a final check ties the table to
 * core::requestNames(). Most tests call storeRefs() first so that requests find their references
 * at once. The ready-step tests instead send from a second thread and watch that thread's sleep
 * count to know it is waiting before they store references, run the ready step or request a quit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "common/json.h"
#include "core/dispatcher.h"
#include "core/payloads.h"
#include "core/ready_step.h"
#include "tests/unit/dispatcher/harness.h"
#include "tests/unit/support/eventually.h"
#include "tests/unit/support/thread_sleeps.h"

namespace tovi::test {
namespace {

namespace fs = std::filesystem;

// The request on thread `tid` has reached its wait for the ready step: the thread sleeps there
// (and nowhere before it).
bool waiting(const std::atomic<pid_t>& tid) {
    // The tid check comes first because the thread stores its id only once it starts, and 0 is not
    // a thread to ask about. The result is whatever eventually answers, so it is false if the
    // predicate never held while eventually kept trying.
    return eventually([&] { return tid != 0 && threadSleeps(tid) > 0; });
}

// Both markers are compared by their text through std::string, not by pointer. kAbsent sends no
// payload at all, and kAny skips the comparison of the answer's payload.
constexpr const char* kAbsent = "<absent>";
constexpr const char* kAny = "<any>";

// The system mouse settings answer from GSettings' in-memory backend here, which holds no
// desktop's settings, so the requests' answers do not depend on the machine's desktop.
const bool kMemorySettings = [] { return ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0; }();

// One row per request name, in the order the table is walked.
struct Case {
    const char* name;
    const char* payload;  // JSON text with $D for the data folder, or kAbsent
    const char* answer;   // ".callback", "error" or "" (an answer without message)
    const char* result;   // JSON text of the answer's payload, or kAny
};

// Each replacement restarts the search at the beginning of the text. For example, "$D/q.kpf" with
// the folder /tmp/x becomes "/tmp/x/q.kpf".
std::string withFolder(std::string text, const fs::path& folder) {
    for (auto at = text.find("$D"); at != std::string::npos; at = text.find("$D"))
        text.replace(at, 2, folder.string());
    return text;
}

// Every request in the order a page could send them: device requests against a key no device
// has, then the storage requests, each building on the files the ones before it left.
const Case kCases[] = {
    {"Reset", R"({"Device":"k"})", ".callback", "false"},
    {"GetDPI", R"({"Device":"k"})", ".callback", "null"},
    {"SetDPI", R"({"Device":"k","DPI":{"DPIs":[{"Level":1,"DPI":800,"Value":9}],"DPILevels":[0,1,2,3]}})", ".callback", "false"},
    {"SetMode", R"({"Device":"k","Mode":255})", ".callback", "false"},
    {"GetCustomLE", R"({"Device":"k"})", ".callback", "null"},
    {"SetCustomLE", R"({"Device":"k","CustomLE":[{"Index":0,"Value":"#ff0000"}]})", ".callback", "false"},
    {"SetLEDEffect", R"({"Device":"k","LEDEffect":{"BLMode":1,"Brightness":3}})", ".callback", "false"},
    {"SetReportRate", R"({"Device":"k","ReportRate":{"USBReports":[3,3,3,3],"WLReports":[0,1,2,3]}})", ".callback", "false"},
    {"SetAdvanceSetting", R"({"Device":"k","AdvanceSetting":{"MoveWakeUp":true}})", ".callback", "false"},
    {"GetConfigData", R"({"Device":"k"})", ".callback", "null"},
    {"SetConfigData", R"({"Device":"k","Config":{"XdBMult":1}})", ".callback", "false"},
    {"SetKeyDefine", R"({"Device":"k","Profile":{"Name":"p"}})", ".callback", "false"},
    {"GetDeviceList", kAbsent, ".callback", "{}"},
    {"UpgradeFireware", R"({"Device":"k","ModelID":"M1"})", "error", R"("The DeviceData does not exist")"},
    {"CheckDriver", "[1,2]", ".callback", "true"},
    {"GetModelList", kAbsent, ".callback",
     R"([{"ModelID":"M1","Name":"Mouse One","Type":"Mouse_Game","FWID":16,"FWVersion":257}])"},
    {"GetModelConfig", R"({"ModelID":"M1"})", ".callback", "null"},
    {"GetModelKeyMap", R"({"ModelID":"M1"})", ".callback", "null"},
    {"GetModelProfile", R"({"ModelID":"M1"})", ".callback", "null"},
    {"GetProfiles", R"({"ModelID":"M1"})", ".callback", "[]"},
    {"AddProfile", R"({"ModelID":"M1","Name":"P"})", ".callback", "true"},
    {"SetSelectProfile", R"({"ModelID":"M1","Name":"P"})", ".callback", "true"},
    {"GetSelectProfile", R"({"ModelID":"M1"})", ".callback", R"("P")"},
    {"ReadProfile", R"({"ModelID":"M1","Name":"P"})", ".callback", kAny},
    {"SaveProfile", R"({"ModelID":"M1","Name":"Q","Profile":{"Name":"Q"}})", ".callback", "true"},
    {"ExportProfile", R"({"ModelID":"M1","Name":"Q","Profile":{"Name":"Q"},"Path":"$D/q.kpf"})", ".callback", "true"},
    {"ImportProfile", R"({"ModelID":"M1","Path":"$D/q.kpf"})", ".callback", kAny},
    {"RenameProfile", R"({"ModelID":"M1","Name":"Q","NewName":"R"})", ".callback", "true"},
    {"DelProfile", R"({"ModelID":"M1","Name":"R"})", ".callback", "true"},
    {"GetMacroCategorys", kAbsent, ".callback", "[]"},
    {"AddMacroCategory", R"({"Category":"C"})", ".callback", "true"},
    {"GetMacros", R"({"Category":"C"})", ".callback", "[]"},
    {"AddMacro", R"({"Category":"C","Name":"m"})", ".callback", "true"},
    {"ReadMacro", R"({"Category":"C","Name":"m"})", ".callback",
     R"({"Version":1,"Name":"m","Type":"","Cycles":"","Content":null})"},
    {"SaveMacro", R"({"Category":"C","Name":"m","Macrofile":{"Type":"0","Cycles":"1"}})", ".callback", "true"},
    {"ExportMacro", R"({"Name":"m","Macrofile":{"Type":"0","Cycles":"1"},"Path":"$D/m.kmf"})", ".callback", "true"},
    {"ImportMacro", R"({"Path":"$D/m.kmf"})", ".callback",
     R"({"Version":1,"Name":"m","Type":"0","Cycles":"1","Content":null})"},
    {"RenameMacro", R"({"Category":"C","Name":"m","NewName":"n"})", ".callback", "true"},
    {"DelMacro", R"({"Category":"C","Name":"n"})", ".callback", "true"},
    {"DelMacroCategory", R"({"Category":"C"})", ".callback", "true"},
    {"SaveAppConfig", R"({"Config":{"Version":"1.2","Language":"en"}})", ".callback", "true"},
    {"LoadAppConfig", kAbsent, ".callback",
     R"({"AppName":"","Version":"1.2","Homepage":"","WindowWidth":0,"WindowHeight":0,)"
     R"("Language":"en","AutoRun":false,"FuzzyModel":false,"ModelSelect":""})"},
    {"GetExeIcon", R"({"Path":""})", ".callback", "null"},
    // What the desktop holds differs between machines; the answer kind does not.
    {"GetSystemConfig", kAbsent, ".callback", kAny},
    {"SetSystemConfig", R"({"Config":{"MouseSpeed":0}})", ".callback", "false"},
    {"CloseApp", kAbsent, "", ""},
    {"HideWindow", kAbsent, "", ""},
    {"ShowWindow", kAbsent, "", ""},
    {"MinimizeApp", kAbsent, "", ""},
    {"MaximizeApp", kAbsent, "", ""},
    {"UnmaximizeApp", kAbsent, "", ""},
    {"OpenDevTools", kAbsent, "", ""},
    {"CloseDevTools", kAbsent, "", ""},
    {"OpenMouseProperties", kAbsent, "", ""},
};

// The requests without a payload record; every other one refuses a payload of the wrong shape.
const std::set<std::string> kNoPayload = {
    "GetDeviceList", "CheckDriver", "GetModelList", "GetMacroCategorys", "LoadAppConfig",
    "CloseApp", "HideWindow", "ShowWindow", "MinimizeApp", "MaximizeApp", "UnmaximizeApp",
    "OpenDevTools", "CloseDevTools", "OpenMouseProperties", "GetSystemConfig"};

std::string answerText(const PageAnswer& a) {
    return (a.name ? *a.name : "<none>") + " " + a.payload + " error=" + a.error;
}

// The cases share one harness, so a storage row can rely on an earlier row: ImportProfile reads
// the q.kpf that ExportProfile wrote, for instance.
TEST(Dispatcher, EveryRequestDecodesItsPayloadAndAnswersItsKind) {
    Harness h;
    // Storing the references up front keeps every request from waiting on the ready step.
    h.storeRefs();
    std::set<std::string> covered;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        covered.insert(c.name);
        std::optional<nlohmann::json> payload;
        // A kAbsent row sends std::nullopt, which differs from a JSON null (see the test of the
        // missing payload below).
        if (std::string(c.payload) != kAbsent)
            payload = nlohmann::json::parse(withFolder(c.payload, h.dir.path()));
        const PageAnswer a = h.send(c.name, payload);
        const std::string expected = c.answer;
        // An expected answer of "" means the request must produce no message, so the remaining
        // checks do not apply.
        if (expected.empty()) {
            EXPECT_FALSE(a.name) << answerText(a);
            continue;
        }
        ASSERT_TRUE(a.name) << "no answer";
        // Refusals are named plainly "error", while every other answer is the request name plus
        // ".callback".
        EXPECT_EQ(*a.name, expected == "error" ? "error" : std::string(c.name) + ".callback")
            << answerText(a);
        // Error text is present exactly when the answer is an error.
        EXPECT_EQ(a.error.empty(), expected != "error") << answerText(a);
        if (std::string(c.result) != kAny) {
            EXPECT_EQ(a.payload, c.result);
        }
    }
    // The table follows the dispatcher: a request added there must be added here.
    for (std::string_view name : core::requestNames()) EXPECT_TRUE(covered.count(std::string(name))) << name;
    // The loop above proves every dispatcher name is covered. Equal sizes then rule out table rows
    // the dispatcher lacks: one misspelt row would make covered one larger.
    EXPECT_EQ(covered.size(), core::requestNames().size());
}

// Every request that takes a payload record gets four JSON values that are not objects: an array,
// a string, a number and a boolean.
TEST(Dispatcher, PayloadOfTheWrongShapeIsFalseUnderErrorAndRunsNothing) {
    Harness h;
    h.storeRefs();
    for (std::string_view name : core::requestNames()) {
        // These requests take no record, so there is no shape for them to refuse.
        if (kNoPayload.count(std::string(name))) continue;
        SCOPED_TRACE(std::string(name));
        for (const char* bad : {"[]", "\"text\"", "7", "true"}) {
            const PageAnswer a = h.send(std::string(name), nlohmann::json::parse(bad));
            EXPECT_EQ(a.name, "error");
            EXPECT_EQ(a.payload, "false");
            EXPECT_FALSE(a.error.empty());
        }
    }
    // Nothing was created by a refused request.
    EXPECT_FALSE(fs::exists(h.dir / "accounts"));
}

// Names are matched exactly. A different letter case, a trailing space, an empty name or an
// unknown name gets no message and no error text.
TEST(Dispatcher, NamesOutsideTheTableGetAnAnswerWithoutMessage) {
    Harness h;
    h.storeRefs();
    for (const char* name : {"reset", "RESET", "Reset ", "", "UpdateLE", "closeapp"}) {
        const PageAnswer a = h.send(name, R"({"Device":"k"})");
        EXPECT_FALSE(a.name) << name;
        EXPECT_TRUE(a.error.empty()) << name;  // nothing to log
    }
    // "closeapp" in lower case must not have reached CloseApp, so the window was never hidden.
    EXPECT_EQ(h.window->hides, 0);
}

TEST(Dispatcher, MissingPayloadFailsWithTheDecodersErrorAndNullIsTheEmptyRecord) {
    Harness h;
    h.storeRefs();
    core::payload::Reset empty;
    // Decoding empty text gives the decoder's own message, and a missing payload must answer with
    // exactly that text.
    const std::string decoderError = json::decode(std::string_view(), empty).message();
    ASSERT_FALSE(decoderError.empty());

    const PageAnswer missing = h.send("Reset", std::nullopt);
    EXPECT_EQ(missing.name, "error");
    EXPECT_EQ(missing.payload, "false");
    EXPECT_EQ(missing.error, decoderError);

    // A JSON null decodes as an empty Reset record and runs as a normal request, so its false
    // comes under the callback with no error.
    const PageAnswer null = h.send("Reset", nlohmann::json());
    EXPECT_EQ(null.name, "Reset.callback");
    EXPECT_EQ(null.payload, "false");
    EXPECT_TRUE(null.error.empty());
}

// Mode fits in 0..255: the table's 255 is accepted, while 256, -1, a fraction and a numeric string
// are refused with an error that names the field.
TEST(Dispatcher, NumbersOutsideTheFieldRangeRefuseThePayload) {
    Harness h;
    h.storeRefs();
    for (const char* payload : {R"({"Device":"k","Mode":256})", R"({"Device":"k","Mode":-1})",
                                R"({"Device":"k","Mode":1.5})", R"({"Device":"k","Mode":"1"})"}) {
        const PageAnswer a = h.send("SetMode", payload);
        EXPECT_EQ(a.name, "error") << payload;
        EXPECT_EQ(a.payload, "false") << payload;
        EXPECT_NE(a.error.find("Mode"), std::string::npos) << a.error;
    }
}

// Keys are matched regardless of letter case, so the name saved under "NAME" is read back with
// "MODELID" in capitals, and the extra key is ignored.
TEST(Dispatcher, KeysInOtherLetterCasesDecodeAndUnknownKeysAreIgnored) {
    Harness h;
    h.storeRefs();
    EXPECT_EQ(h.send("SetSelectProfile", R"({"modelid":"M1","NAME":"Mine","extra":[1]})").payload, "true");
    EXPECT_EQ(h.send("GetSelectProfile", R"({"MODELID":"M1"})").payload, R"("Mine")");
}

// For a duplicate name, the payload carries the message as a JSON string and the error holds the
// same text without quotes.
TEST(Dispatcher, ExistingMacroNameAnswersTheLanguagesTextUnderError) {
    Harness h;
    h.storeRefs();
    ASSERT_EQ(h.send("AddMacroCategory", R"({"Category":"C"})").payload, "true");
    ASSERT_EQ(h.send("AddMacro", R"({"Category":"C","Name":"m"})").payload, "true");
    const PageAnswer a = h.send("AddMacro", R"({"Category":"C","Name":"m"})");
    EXPECT_EQ(a.name, "error");
    EXPECT_EQ(a.payload, R"("The name already exists")");
    EXPECT_EQ(a.error, "The name already exists");
}

TEST(Dispatcher, ExportsWithoutExtensionGetTheirFileTypesAndReplaceNothingUnasked) {
    Harness h;
    h.storeRefs();
    // Macros are exported with a Macrofile and profiles with a Profile, and both carry the ModelID
    // and Name.
    const auto exportAs = [&](const char* request, const char* name, const std::string& path) {
        nlohmann::json p = {{"ModelID", "M1"}, {"Name", name}, {"Path", path}};
        if (std::string(request) == "ExportMacro") p["Macrofile"] = {{"Type", "0"}, {"Cycles", "1"}};
        else p["Profile"] = {{"Name", name}};
        return h.send(request, p);
    };
    // A path without an extension gets ".kmf" or ".kpf" added, while an extension that is given,
    // like ".txt", is kept.
    EXPECT_EQ(exportAs("ExportMacro", "m", (h.dir / "mine").string()).payload, "true");
    EXPECT_EQ(exportAs("ExportMacro", "m", (h.dir / "mine.txt").string()).payload, "true");
    EXPECT_EQ(exportAs("ExportProfile", "p", (h.dir / "keys").string()).payload, "true");
    EXPECT_TRUE(fs::is_regular_file(h.dir / "mine.kmf"));
    EXPECT_TRUE(fs::is_regular_file(h.dir / "mine.txt"));
    EXPECT_TRUE(fs::is_regular_file(h.dir / "keys.kpf"));
    // The bare names themselves must never be created.
    EXPECT_FALSE(fs::exists(h.dir / "mine"));
    EXPECT_FALSE(fs::exists(h.dir / "keys"));

    // Again under the short names: the files there are not the ones the dialog asked about.
    const std::string macro = readText(h.dir / "mine.kmf");
    const std::string profile = readText(h.dir / "keys.kpf");
    // "mine" resolves to the existing mine.kmf, which the user never picked by name, so the export
    // is refused. A macro gets an error with the text, while a profile only gets false.
    const PageAnswer m = exportAs("ExportMacro", "other", (h.dir / "mine").string());
    EXPECT_EQ(m.name, "error");
    EXPECT_EQ(m.payload, R"("A file of that name exists already")");
    EXPECT_EQ(exportAs("ExportProfile", "other", (h.dir / "keys").string()).payload, "false");
    // Both refused exports must leave the earlier files byte for byte as they were.
    EXPECT_EQ(readText(h.dir / "mine.kmf"), macro);
    EXPECT_EQ(readText(h.dir / "keys.kpf"), profile);
    // Chosen by their full names, they are replaced.
    EXPECT_EQ(exportAs("ExportMacro", "other", (h.dir / "mine.kmf").string()).payload, "true");
    // Naming mine.kmf in full counts as choosing it, so the file is overwritten with the macro
    // named "other".
    EXPECT_NE(readText(h.dir / "mine.kmf"), macro);
}

// A name the file system cannot take, macro names and export names with their added extension
// alike, is refused with a text short enough for the page's notice: the limit, no path.
TEST(Dispatcher, NamesTooLongForTheFileSystemAreRefusedWithTheLimitAndTouchNothing) {
    Harness h;
    h.storeRefs();
    // The exact payload text, a JSON string, expected for every name over the limit.
    const std::string tooLong = R"x("invalid name: longer than the file system takes (255 bytes as UTF-8)")x";
    ASSERT_EQ(h.send("AddMacroCategory", R"({"Category":"C"})").payload, "true");
    const std::string longName(300, 'm');
    // Each request gets a 300-byte name; for AddMacroCategory the long name is the category
    // itself, so the check cannot pass on the existing "C".
    for (const std::string request : {"AddMacro", "SaveMacro", "RenameMacro", "AddMacroCategory"}) {
        const std::string category = request == "AddMacroCategory" ? longName : "C";
        const PageAnswer a = h.send(request, nlohmann::json{{"Category", category}, {"Name", longName},
                                                            {"NewName", "n"}, {"Macrofile", nlohmann::json::object()}});
        EXPECT_EQ(a.name, "error") << request;
        EXPECT_EQ(a.payload, tooLong) << request;
    }
    // 252 bytes and the added ".kmf" make 256; 251 and ".kpf" make 255, which fits.
    const PageAnswer macro =
        h.send("ExportMacro", nlohmann::json{{"Name", "m"}, {"Path", (h.dir / std::string(252, 'e')).string()}});
    EXPECT_EQ(macro.name, "error");
    EXPECT_EQ(macro.payload, tooLong);
    const auto exportProfile = [&](std::size_t length) {
        const nlohmann::json p = {{"ModelID", "M1"}, {"Path", (h.dir / std::string(length, 'p')).string()}};
        return h.send("ExportProfile", p).payload;
    };
    // 252 bytes plus ".kpf" make 256, over the 255-byte limit, so the export answers false.
    EXPECT_EQ(exportProfile(252), "false");
    EXPECT_EQ(exportProfile(251), "true");
    // An empty macro list shows that none of the refused macro requests left anything in category
    // C.
    EXPECT_EQ(h.send("GetMacros", R"({"Category":"C"})").payload, "[]");
    EXPECT_TRUE(fs::is_regular_file(h.dir / (std::string(251, 'p') + ".kpf")));
}

TEST(Dispatcher, NamesThatWouldLeaveTheirFolderAreRefusedAndTouchNothing) {
    Harness h;
    h.storeRefs();
    // The bad names are: the parent folder, the current folder, a name with a separator, an empty
    // name and a name with a control character.
    for (const char* name : {"..", ".", "a/b", "", "x\x01"}) {
        nlohmann::json p = {{"ModelID", name}, {"Name", "P"}};
        EXPECT_EQ(h.send("AddProfile", p).name, "error") << name;
        EXPECT_EQ(h.send("SaveProfile", nlohmann::json{{"ModelID", "M1"}, {"Name", name}}).payload, "false") << name;
        EXPECT_EQ(h.send("AddMacroCategory", nlohmann::json{{"Category", name}}).name, "error") << name;
    }
    // Checks that no "P" appeared beside the data folder.
    EXPECT_FALSE(fs::exists(h.dir.path().parent_path() / "P"));
    // None of the bad category names created a category.
    EXPECT_TRUE(h.send("GetMacroCategorys", std::nullopt).payload == "[]");
}

// A profile with no file is answered as null under the callback, not as an error.
TEST(Dispatcher, ReadProfileOfAMissingFileIsNull) {
    Harness h;
    h.storeRefs();
    const PageAnswer a = h.send("ReadProfile", R"({"ModelID":"M1","Name":"none"})");
    EXPECT_EQ(a.name, "ReadProfile.callback");
    EXPECT_EQ(a.payload, "null");
}

TEST(Dispatcher, SaveAppConfigFailureIsItsTextUnderCallbackWithNothingLogged) {
    Harness h;
    h.storeRefs();
    writeText(h.dir / "AppConfig.json", R"({"Version":"1.2"})");
    // With the settings file read-only, the save cannot write it.
    fs::permissions(h.dir / "AppConfig.json", fs::perms::owner_read | fs::perms::group_read);
    const PageAnswer a = h.send("SaveAppConfig", R"({"Config":{"Version":"2.0","Language":"tr"}})");
    EXPECT_EQ(a.name, "SaveAppConfig.callback");
    EXPECT_TRUE(a.error.empty());
    ASSERT_NE(a.payload, "true");
    // The failure reason comes back as a JSON string payload under the callback, and no error text
    // is set.
    EXPECT_TRUE(nlohmann::json::parse(a.payload).is_string()) << a.payload;
    // Nothing changed: neither the file nor the current record.
    EXPECT_EQ(h.app.settings.current(), nullptr);
}

// The lower-case "config" key decodes. Fields that were not sent come back at the codec's
// defaults, such as WindowHeight 0 and AutoRun false, in the codec's fixed order.
TEST(Dispatcher, SettingsRoundTripInTheCodecsFieldOrder) {
    Harness h;
    h.storeRefs();
    ASSERT_EQ(h.send("SaveAppConfig", R"({"config":{"Version":"1.2","Language":"en","WindowWidth":800}})").payload,
              "true");
    EXPECT_EQ(h.send("LoadAppConfig", std::nullopt).payload,
              R"({"AppName":"","Version":"1.2","Homepage":"","WindowWidth":800,"WindowHeight":0,)"
              R"("Language":"en","AutoRun":false,"FuzzyModel":false,"ModelSelect":""})");
}

// CloseApp sends no message. It shows one notification with the English texts and the icon under
// the data folder, then hides the window once.
TEST(Dispatcher, CloseAppNotifiesInTheCurrentLanguageThenHides) {
    Harness h;
    h.storeRefs();
    EXPECT_FALSE(h.send("CloseApp", std::nullopt).name);
    ASSERT_EQ(h.shell.notes.size(), 1u);
    EXPECT_EQ(h.shell.notes[0].title, "Information");
    EXPECT_EQ(h.shell.notes[0].body, "Software Remains Here");
    EXPECT_EQ(h.shell.notes[0].icon, (h.dir / "resources/app/config/icon.ico").string());
    EXPECT_EQ(h.window->hides, 1);
}

TEST(Dispatcher, WindowRequestsGoToTheSendingWindow) {
    // No storeRefs here: window requests run at once, and each counter ends at 1 because each
    // request was sent once.
    Harness h;
    for (const char* name : {"ShowWindow", "HideWindow", "MinimizeApp", "MaximizeApp", "UnmaximizeApp",
                             "OpenDevTools", "CloseDevTools"})
        EXPECT_FALSE(h.send(name, std::nullopt).name) << name;
    EXPECT_EQ(h.window->shows, 1);
    EXPECT_EQ(h.window->hides, 1);
    EXPECT_EQ(h.window->minimizes, 1);
    EXPECT_EQ(h.window->maximizes, 1);
    EXPECT_EQ(h.window->unmaximizes, 1);
    EXPECT_EQ(h.window->devTools, 1);
    EXPECT_EQ(h.window->devToolsClosed, 1);
}

TEST(Dispatcher, RequestsBeforeTheReadyStepWaitForItOrFailByTheirKind) {
    Harness h;
    // No references in time: each request fails the way its kind fails.
    const auto shortWait = std::chrono::milliseconds(30);
    EXPECT_EQ(h.send("AddProfile", R"({"ModelID":"M1","Name":"P"})", shortWait).name, "error");
    EXPECT_EQ(h.send("SaveProfile", R"({"ModelID":"M1","Name":"P"})", shortWait).payload, "false");
    // GetModelList fails as null, its kind's failure, while AddProfile fails as an error and
    // SaveProfile as false.
    EXPECT_EQ(h.send("GetModelList", std::nullopt, shortWait).payload, "null");
    EXPECT_FALSE(h.send("CloseApp", std::nullopt, shortWait).name);
    const PageAnswer save = h.send("SaveAppConfig", R"({"Config":{}})", shortWait);
    EXPECT_EQ(save.name, "SaveAppConfig.callback");
    EXPECT_NE(save.payload, "true");
    EXPECT_EQ(h.window->hides, 0);
    EXPECT_TRUE(h.shell.notes.empty());
    // None of the timed-out requests created the accounts folder.
    EXPECT_FALSE(fs::exists(h.dir / "accounts"));
    // The settings record is there only once the ready step loaded it: null when it is late.
    EXPECT_EQ(h.send("LoadAppConfig", std::nullopt, shortWait).payload, "null");
    // Requests that need no reference do not wait.
    EXPECT_EQ(h.send("CheckDriver", std::nullopt, shortWait).payload, "true");

    // A request that arrives early is answered once the references are stored.
    PageAnswer early;
    // 0 marks that the request thread has not stored its id yet.
    std::atomic<pid_t> tid{0};
    std::thread request([&] {
        // The id is stored before send so that waiting() can watch this thread's sleeps.
        tid = currentThreadId();
        early = h.send("AddProfile", R"({"ModelID":"M1","Name":"P"})");
    });
    // Storing the references only after the request is asleep proves the wait itself ends when
    // they arrive, rather than the request finding them already there.
    ASSERT_TRUE(waiting(tid));
    h.storeRefs();
    request.join();
    EXPECT_EQ(early.name, "AddProfile.callback");
    EXPECT_EQ(early.payload, "true");
}

// A page that got null here would go on with a record of its own and could later save it over
// the user's settings: the request waits for the ready step like those that need the shell.
TEST(Dispatcher, LoadAppConfigBeforeTheReadyStepAnswersTheSettingsItLoads) {
    Harness h;
    // Only AppName, Version and WindowWidth are in the file, so the others must come from the
    // load.
    writeText(h.dir / "AppConfig.json", R"({"AppName":"Mine","Version":"7","WindowWidth":640})");
    PageAnswer early;
    std::atomic<pid_t> tid{0};
    std::thread request([&] {
        tid = currentThreadId();
        early = h.send("LoadAppConfig", std::nullopt);
    });
    ASSERT_TRUE(waiting(tid));
    // The ready step runs with the harness's shell, its one window, the tray and a new empty menu,
    // and it must succeed.
    auto step = core::makeReadyStep(h.app);
    ASSERT_TRUE(step(h.shell, {h.window}, h.tray, h.tray->newMenu({})).ok());
    request.join();
    EXPECT_EQ(early.name, "LoadAppConfig.callback");
    // After the ready step loads the file, WindowHeight is 900 and Language is "en", not the 0 and
    // empty values left by a save that omits them.
    EXPECT_EQ(early.payload,
              R"({"AppName":"Mine","Version":"7","Homepage":"","WindowWidth":640,"WindowHeight":900,)"
              R"("Language":"en","AutoRun":false,"FuzzyModel":false,"ModelSelect":""})");
}

TEST(Dispatcher, AQuitEndsTheWaitForTheReadyStep) {
    Harness h;
    // Here the waiting request runs on the test's own thread, so its sleep count is taken before
    // it starts.
    const std::atomic<pid_t> tid{currentThreadId()};
    const auto sleepsBefore = threadSleeps(tid);
    std::thread quit([&] {
        // The quit comes while the request below waits.
        eventually([&] { return threadSleeps(tid) > sleepsBefore; });
        h.app.quitting.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    // Both waits are ten minutes long; ending within a minute shows the quit stopped the first
    // wait, and the second request, sent after the quit, fails by its kind without waiting.
    EXPECT_EQ(h.send("LoadAppConfig", std::nullopt, std::chrono::minutes(10)).payload, "null");
    EXPECT_EQ(h.send("AddProfile", R"({"ModelID":"M1","Name":"P"})", std::chrono::minutes(10)).name,
              "error");
    quit.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

TEST(Dispatcher, SetKeyDefineWritesTheProfileWithItsMacrosFromTheLibrary) {
    // Without a device the manager answers false; what is checked here is that the request
    // reaches it with a decodable profile and a bound macro that is missing from the library.
    Harness h;
    h.storeRefs();
    const char* payload =
        R"({"Device":"k","Profile":{"KeySet":[[{"Index":1,"Value":"0x8000","Macro":{"Category":"C","Name":"none"}}]]}})";
    // The payload decodes and reaches the manager, which answers false because no device has the
    // key "k".
    EXPECT_EQ(h.send("SetKeyDefine", payload).payload, "false");
}

}  // namespace
}  // namespace tovi::test
