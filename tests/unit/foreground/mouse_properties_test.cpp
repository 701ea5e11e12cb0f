// The desktop's mouse settings, played by scripts on a temporary PATH that record how they were
// started.
#include <gtest/gtest.h>

#include "core/mouse_properties.h"
#include "fixtures.h"
#include "platform/mouse_panel.h"

namespace tovi::core {
namespace {

namespace fs = std::filesystem;

class MouseProperties : public ::testing::Test {
protected:
    // A stand-in that writes its name and arguments, takes a moment, then says it has ended.
    void install(const std::string& program) {
        const fs::path log = tmp / (program + ".log");
        test::writeFile(tmp / "bin" / program,
                        "#!/bin/sh\necho \"$0|$*\" > '" + log.string() +
                            "'\n/bin/sleep 0.2\necho ended >> '" + log.string() + "'\n",
                        true);
    }
    std::string log(const std::string& program) { return test::readFile(tmp / (program + ".log")); }

    platform::Environment env(const std::string& desktop = {}) {
        platform::Environment e{{"PATH", (tmp / "bin").string()}};
        if (!desktop.empty()) e["XDG_CURRENT_DESKTOP"] = desktop;
        return e;
    }

    test::TempDir tmp;
};

TEST_F(MouseProperties, StartsTheFirstFoundWithItsArgumentsAndWaits) {
    install("xfce4-mouse-settings");
    install("gnome-control-center");
    openMouseProperties(env());
    // Returned only after the program ended: its last line is there.
    EXPECT_EQ(log("gnome-control-center"),
              (tmp / "bin" / "gnome-control-center").string() + "|mouse\nended\n");
    EXPECT_EQ(log("xfce4-mouse-settings"), "");
}

TEST_F(MouseProperties, TheCurrentDesktopsOwnComesFirst) {
    install("gnome-control-center");
    install("kcmshell5");
    install("xfce4-mouse-settings");
    openMouseProperties(env("XFCE"));
    EXPECT_EQ(log("xfce4-mouse-settings"), (tmp / "bin" / "xfce4-mouse-settings").string() + "|\nended\n");
    openMouseProperties(env("ubuntu:kde"));
    EXPECT_EQ(log("kcmshell5"), (tmp / "bin" / "kcmshell5").string() + "|kcm_mouse\nended\n");
    EXPECT_EQ(log("gnome-control-center"), "");
}

TEST_F(MouseProperties, NothingToStart) {
    fs::create_directories(tmp / "bin");
    // Not executable: not a candidate.
    test::writeFile(tmp / "bin" / "gnome-control-center", "#!/bin/sh\n");
    EXPECT_EQ(platform::runMouseSettings(env()).message(), "no mouse settings program found");
    openMouseProperties(env());  // returns; nothing to see
}

}  // namespace
}  // namespace tovi::core
