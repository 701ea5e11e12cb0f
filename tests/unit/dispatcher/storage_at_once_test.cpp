// Requests on one stored thing sent at once, as the shell runs page messages side by side: the
// files end as running the requests one after another leaves them, and every answer says what
// happened. Each test runs many rounds, so the requests meet in varying order.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/dispatcher/harness.h"

namespace tovi::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRounds = 30;
constexpr const char* kMacroExists = R"("The name already exists")";

struct Sent {
    std::string name;
    json payload;
};

// Sends every request on a thread of its own, all released at once; the answers in the order
// of the requests.
std::vector<PageAnswer> sendAtOnce(Harness& h, const std::vector<Sent>& requests) {
    std::vector<PageAnswer> answers(requests.size());
    std::latch start(static_cast<std::ptrdiff_t>(requests.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            answers[i] = h.send(requests[i].name, requests[i].payload);
        });
    }
    for (auto& t : threads) t.join();
    return answers;
}

json listOf(const PageAnswer& a) { return json::parse(a.payload); }

// A listing's names in the order the listings give (byte order).
json sortedList(std::set<std::string> names) { return json(std::vector<std::string>(names.begin(), names.end())); }

class StorageAtOnce : public ::testing::Test {
protected:
    void SetUp() override { h.storeRefs(); }

    void ok(const std::string& name, const json& payload) {
        ASSERT_EQ(h.send(name, payload).payload, "true") << name << " " << payload.dump();
    }
    // A macro whose Cycles text tells its steps apart.
    void addMacro(const std::string& category, const std::string& name, const std::string& cycles) {
        ok("AddMacro", {{"Category", category}, {"Name", name}});
        ok("SaveMacro", {{"Category", category}, {"Name", name}, {"Macrofile", {{"Cycles", cycles}}}});
    }
    std::string cyclesOf(const std::string& category, const std::string& name) {
        const json m = json::parse(h.send("ReadMacro", json{{"Category", category}, {"Name", name}}).payload);
        return m.is_null() ? "<none>" : m.value("Cycles", "");
    }
    // A profile whose Name field tells its content apart.
    std::string markOf(const std::string& model, const std::string& name) {
        const json p = json::parse(h.send("ReadProfile", json{{"ModelID", model}, {"Name", name}}).payload);
        return p.is_null() ? "<none>" : p.value("Name", "");
    }

    Harness h;
};

// Two renames onto one new name: one moves its macro (or profile), the other is told the name
// exists and keeps its own.
TEST_F(StorageAtOnce, TwoRenamesOntoOneNameMoveOneAndRefuseTheOther) {
    for (int round = 0; round < kRounds; ++round) {
        const std::string c = "C" + std::to_string(round), model = "M" + std::to_string(round);
        ok("AddMacroCategory", {{"Category", c}});
        addMacro(c, "a0", "from a0");
        addMacro(c, "c0", "from c0");
        ok("SaveProfile", {{"ModelID", model}, {"Name", "a0"}, {"Profile", {{"Name", "from a0"}}}});
        ok("SaveProfile", {{"ModelID", model}, {"Name", "c0"}, {"Profile", {{"Name", "from c0"}}}});

        const auto answers = sendAtOnce(h, {
            {"RenameMacro", {{"Category", c}, {"Name", "a0"}, {"NewName", "b0"}}},
            {"RenameMacro", {{"Category", c}, {"Name", "c0"}, {"NewName", "b0"}}},
            {"RenameProfile", {{"ModelID", model}, {"Name", "a0"}, {"NewName", "b0"}}},
            {"RenameProfile", {{"ModelID", model}, {"Name", "c0"}, {"NewName", "b0"}}},
        });
        for (std::size_t pair = 0; pair < 2; ++pair) {
            const PageAnswer& first = answers[2 * pair];
            const PageAnswer& second = answers[2 * pair + 1];
            SCOPED_TRACE("round " + std::to_string(round) + (pair == 0 ? " macros" : " profiles"));
            ASSERT_NE(first.payload == "true", second.payload == "true") << first.payload << " / " << second.payload;
            const PageAnswer& refused = first.payload == "true" ? second : first;
            const std::string winner = first.payload == "true" ? "a0" : "c0";
            const std::string loser = winner == "a0" ? "c0" : "a0";
            EXPECT_EQ(refused.name, "error");
            // The profile text is the language's, which the test's language file lacks.
            EXPECT_EQ(refused.payload, pair == 0 ? kMacroExists : R"("")");
            if (pair == 0) {
                EXPECT_EQ(listOf(h.send("GetMacros", json{{"Category", c}})), sortedList({"b0", loser}));
                EXPECT_EQ(cyclesOf(c, "b0"), "from " + winner);
                EXPECT_EQ(cyclesOf(c, loser), "from " + loser);
            } else {
                EXPECT_EQ(listOf(h.send("GetProfiles", json{{"ModelID", model}})), sortedList({"b0", loser}));
                EXPECT_EQ(markOf(model, "b0"), "from " + winner);
                EXPECT_EQ(markOf(model, loser), "from " + loser);
            }
        }
    }
}

// A save and a rename of one macro (and of one profile): either the save came first and the new
// name holds the saved steps, or the rename did and the save says so (a macro) or stores the
// old name anew (a profile, which a save creates).
TEST_F(StorageAtOnce, ASaveAndARenameOfOneThingEndAsOneAfterTheOther) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string c = "C" + std::to_string(round), model = "M" + std::to_string(round);
        ok("AddMacroCategory", {{"Category", c}});
        addMacro(c, "a", "old");
        ok("SaveProfile", {{"ModelID", model}, {"Name", "a"}, {"Profile", {{"Name", "old"}}}});

        const auto answers = sendAtOnce(h, {
            {"SaveMacro", {{"Category", c}, {"Name", "a"}, {"Macrofile", {{"Cycles", "new"}}}}},
            {"RenameMacro", {{"Category", c}, {"Name", "a"}, {"NewName", "b"}}},
            {"SaveProfile", {{"ModelID", model}, {"Name", "a"}, {"Profile", {{"Name", "new"}}}}},
            {"RenameProfile", {{"ModelID", model}, {"Name", "a"}, {"NewName", "b"}}},
        });
        EXPECT_EQ(answers[1].payload, "true");
        EXPECT_EQ(listOf(h.send("GetMacros", json{{"Category", c}})), json::array({"b"}));
        if (answers[0].payload == "true") {
            EXPECT_EQ(cyclesOf(c, "b"), "new");
        } else {
            EXPECT_EQ(answers[0].name, "error");
            EXPECT_EQ(cyclesOf(c, "b"), "old");
        }

        EXPECT_EQ(answers[2].payload, "true");
        EXPECT_EQ(answers[3].payload, "true");
        const json profiles = listOf(h.send("GetProfiles", json{{"ModelID", model}}));
        if (profiles == json::array({"b"})) {
            EXPECT_EQ(markOf(model, "b"), "new");
        } else {
            EXPECT_EQ(profiles, json::array({"a", "b"}));
            EXPECT_EQ(markOf(model, "a"), "new");
            EXPECT_EQ(markOf(model, "b"), "old");
        }
    }
}

// Deleting a category while macros are saved and added into it: the delete succeeds and takes
// the whole category; what was saved after it is told the macro is not there.
TEST_F(StorageAtOnce, ACategoryDeleteTakesAllWhateverIsSavedIntoItMeanwhile) {
    constexpr int kMacros = 20;
    for (int round = 0; round < kRounds / 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string c = "C" + std::to_string(round);
        ok("AddMacroCategory", {{"Category", c}});
        std::vector<Sent> requests;
        for (int i = 0; i < kMacros; ++i) {
            const std::string name = "m" + std::to_string(i);
            ok("AddMacro", {{"Category", c}, {"Name", name}});
            requests.push_back({"SaveMacro", {{"Category", c}, {"Name", name}, {"Macrofile", {{"Cycles", "2"}}}}});
        }
        requests.push_back({"AddMacro", {{"Category", c}, {"Name", "late"}}});
        requests.insert(requests.begin() + kMacros / 2, Sent{"DelMacroCategory", {{"Category", c}}});

        const auto answers = sendAtOnce(h, requests);
        const PageAnswer& del = answers[kMacros / 2];
        EXPECT_EQ(del.name, "DelMacroCategory.callback") << del.payload;
        EXPECT_EQ(del.payload, "true");
        for (const auto& a : answers) EXPECT_TRUE(a.payload == "true" || a.name == "error") << a.payload;
        EXPECT_EQ(listOf(h.send("GetMacroCategorys", std::nullopt)), json::array());
        EXPECT_FALSE(fs::exists(h.dir / "accounts/0/macros" / c));
    }
}

// Exports to one name the user typed without its extension: one writes the file, the other is
// told a file of that name exists, and the file is the one the first wrote.
TEST_F(StorageAtOnce, TwoExportsToOneNewFileWriteOneAndRefuseTheOther) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string macroPath = (h.dir / ("macro" + std::to_string(round))).string();
        const std::string profilePath = (h.dir / ("keys" + std::to_string(round))).string();
        const auto macro = [&](const char* name) {
            return Sent{"ExportMacro", {{"Name", name}, {"Macrofile", {{"Cycles", "1"}}}, {"Path", macroPath}}};
        };
        const auto profile = [&](const char* name) {
            return Sent{"ExportProfile",
                        {{"ModelID", "M1"}, {"Name", name}, {"Profile", {{"Name", name}}}, {"Path", profilePath}}};
        };
        const auto answers = sendAtOnce(h, {macro("x"), macro("y"), profile("x"), profile("y")});

        ASSERT_NE(answers[0].payload == "true", answers[1].payload == "true");
        const PageAnswer& refused = answers[0].payload == "true" ? answers[1] : answers[0];
        EXPECT_EQ(refused.name, "error");
        EXPECT_EQ(refused.payload, R"("A file of that name exists already")");
        EXPECT_EQ(json::parse(readText(macroPath + ".kmf"))["Name"], answers[0].payload == "true" ? "x" : "y");

        ASSERT_NE(answers[2].payload == "true", answers[3].payload == "true");
        EXPECT_EQ(json::parse(readText(profilePath + ".kpf"))["Name"], answers[2].payload == "true" ? "x" : "y");
        for (const auto& entry : fs::directory_iterator(h.dir.path())) {
            const std::string file = entry.path().filename().string();
            EXPECT_EQ(file.find("tmp"), std::string::npos) << "left behind: " << file;
        }
    }
}

// The selected-profile file keeps one member per model: choices made at once for different
// models all stay.
TEST_F(StorageAtOnce, SelectionsForSeveralModelsAtOnceAllStay) {
    constexpr int kModels = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Sent> requests;
        for (int m = 0; m < kModels; ++m) {
            requests.push_back({"SetSelectProfile", {{"ModelID", "M" + std::to_string(m)},
                                                     {"Name", "p" + std::to_string(round)}}});
        }
        for (const auto& a : sendAtOnce(h, requests)) EXPECT_EQ(a.payload, "true");
        for (int m = 0; m < kModels; ++m) {
            const PageAnswer selected = h.send("GetSelectProfile", json{{"ModelID", "M" + std::to_string(m)}});
            EXPECT_EQ(selected.payload, json("p" + std::to_string(round)).dump()) << "model M" << m;
        }
    }
}

}  // namespace
}  // namespace tovi::test
