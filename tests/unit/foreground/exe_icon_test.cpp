// Executable icons: desktop entries and an icon theme installed in a temporary XDG data folder.
#include <gtest/gtest.h>

#include "core/exe_icon.h"
#include "common/json.h"
#include "fixtures.h"
#include "platform/linux/icon_theme.h"
#include "platform/png.h"
#include "tests/unit/support/named_pipe.h"

namespace tovi::core {
namespace {

namespace fs = std::filesystem;
using platform::RgbaImage;

// Pixels row by row, four bytes each: side × side × 4 bytes in all.
RgbaImage solid(std::uint32_t side, std::array<std::uint8_t, 4> rgba) {
    RgbaImage img{side, side, {}};
    for (std::uint32_t i = 0; i < side * side; ++i) img.pixels.insert(img.pixels.end(), rgba.begin(), rgba.end());
    return img;
}

void put(RgbaImage& img, std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> rgba) {
    // Offset of (x, y) is (y × width + x) × 4; for (5, 7) in a 32-wide image, (7 × 32 + 5) × 4 =
    // 916.
    std::copy(rgba.begin(), rgba.end(), img.pixels.begin() + (std::size_t{y} * img.width + x) * 4);
}

std::array<std::uint8_t, 4> at(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    const auto i = (std::size_t{y} * img.width + x) * 4;
    return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
}

void writePng(const fs::path& path, const RgbaImage& img) {
    auto png = platform::encodePng(img);
    ASSERT_TRUE(png.ok()) << png.error();
    test::writeBytes(path, *png);
}

// The colour type byte of the PNG's IHDR chunk.
int colorType(const std::vector<std::uint8_t>& png) { return png.size() > 25 ? png[25] : -1; }

// Three directories: 32 pixels of type Threshold, 48 pixels of type Fixed, and a Scalable one
// holding only an SVG.
constexpr const char* kHicolorIndex = R"([Icon Theme]
Name=Hicolor
Directories=32x32/apps,48x48/apps,scalable/apps

[32x32/apps]
Size=32
Type=Threshold

[48x48/apps]
Size=48
Type=Fixed

[scalable/apps]
Size=128
MinSize=8
MaxSize=512
Type=Scalable
)";

class ExeIcon : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path share = tmp / "share";
        const fs::path apps = share / "applications";
        const fs::path hicolor = share / "icons" / "hicolor";
        test::writeFile(hicolor / "index.theme", kHicolorIndex);

        opaque = solid(32, {10, 20, 30, 255});
        // One pixel unlike the rest, so an equal result proves the icon was passed on without
        // resampling.
        put(opaque, 5, 7, {250, 1, 2, 255});
        writePng(hicolor / "32x32/apps/opaque.png", opaque);

        corner = solid(32, {0, 128, 255, 255});
        // Fully transparent pixels with colour bytes that are not zero, and one pixel at half
        // alpha.
        put(corner, 0, 0, {255, 0, 0, 0});  // transparent, with a colour that must not survive
        put(corner, 31, 31, {0, 0, 0, 0});
        put(corner, 1, 0, {200, 100, 50, 128});
        writePng(hicolor / "32x32/apps/corner.png", corner);

        writePng(hicolor / "48x48/apps/big.png", solid(48, {40, 50, 60, 255}));
        test::writeFile(hicolor / "scalable/apps/svgonly.svg", "<svg/>");

        small = solid(16, {1, 2, 3, 255});
        // A 16-pixel icon with one marked pixel: doubled to 32, (1, 1) covers (2..3, 2..3).
        put(small, 1, 1, {9, 8, 7, 255});
        writePng(tmp / "art" / "abs.png", small);

        for (const char* tool : {"opaque-tool", "big-tool", "svg-tool", "abs-tool", "plain-tool"})
            test::writeFile(bin / tool, "#!/bin/sh\n", true);
        test::writeFile(cornerTool, "#!/bin/sh\n", true);
        // link-tool is a symbolic link to the tool in a folder with a space; the test expects it
        // to get corner's icon.
        fs::create_symlink(cornerTool, bin / "link-tool");

        // Each entry tests one way of matching: a bare Exec name with a field code, a quoted
        // absolute Exec in a subfolder, a TryExec whose Exec points elsewhere, an icon that is
        // only SVG, and an absolute Icon path.
        test::writeFile(apps / "opaque.desktop",
                        "[Desktop Entry]\nType=Application\nName=O\nExec=opaque-tool %U\nIcon=opaque\n");
        test::writeFile(apps / "sub" / "corner.desktop",
                        "[Desktop Entry]\nType=Application\nName=C\nExec=\"" + cornerTool.string() +
                            "\" --flag\nIcon=corner\n");
        test::writeFile(apps / "big.desktop",
                        "[Desktop Entry]\nType=Application\nName=B\nTryExec=big-tool\n"
                        "Exec=/nonexistent/launcher\nIcon=big\n");
        test::writeFile(apps / "svg.desktop",
                        "[Desktop Entry]\nType=Application\nName=S\nExec=svg-tool\nIcon=svgonly\n");
        test::writeFile(apps / "abs.desktop",
                        "[Desktop Entry]\nType=Application\nName=A\nExec=abs-tool\nIcon=" +
                            (tmp / "art" / "abs.png").string() + "\n");

        // XDG_DATA_DIRS and PATH point only into the scratch folder, so no installed desktop entry
        // or theme can answer.
        env = {{"HOME", (tmp / "home").string()},
               {"XDG_DATA_HOME", (tmp / "home" / "data").string()},
               {"XDG_DATA_DIRS", share.string()},
               {"PATH", bin.string()}};
    }

    // Every icon is expected to come back 32 × 32; on failure an empty image is returned so
    // callers can skip their pixel checks.
    RgbaImage icon(const fs::path& exe, int wantColorType) {
        auto png = getExeIcon(exe.string(), env);
        EXPECT_TRUE(png.has_value()) << exe;
        if (!png) return {};
        EXPECT_EQ(colorType(png->data), wantColorType) << exe;
        auto img = platform::decodePng(png->data);
        EXPECT_TRUE(img.ok()) << img.error();
        if (!img) return {};
        EXPECT_EQ(img->width, 32u);
        EXPECT_EQ(img->height, 32u);
        return *img;
    }

    test::TempDir tmp;
    const fs::path bin = tmp / "bin";
    const fs::path cornerTool = tmp / "with space" / "corner tool";
    RgbaImage opaque, corner, small;
    platform::Environment env;
};

TEST_F(ExeIcon, OpaqueIconIsAnRgbPngOfTheSamePixels) {
    // PNG colour type 2 is RGB: an opaque icon is written without alpha.
    const auto img = icon(bin / "opaque-tool", 2);
    EXPECT_EQ(img.pixels, opaque.pixels);
}

TEST_F(ExeIcon, TransparentPixelsBecomeZeroInAnRgbaPng) {
    for (const fs::path& exe : {cornerTool, bin / "link-tool"}) {
        // PNG colour type 6 is RGBA, kept because some pixels are not opaque.
        const auto img = icon(exe, 6);
        if (img.pixels.empty()) continue;
        EXPECT_EQ(at(img, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
        EXPECT_EQ(at(img, 31, 31), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
        EXPECT_EQ(at(img, 5, 5), (std::array<std::uint8_t, 4>{0, 128, 255, 255}));
        const auto half = at(img, 1, 0);
        EXPECT_EQ(half[3], 128);
        // Within 2, as the half-alpha pixel may be rounded on its way through premultiplied alpha.
        EXPECT_NEAR(half[0], 200, 2);
        EXPECT_NEAR(half[1], 100, 2);
        EXPECT_NEAR(half[2], 50, 2);
    }
}

TEST_F(ExeIcon, OtherSizesAreScaledToTheLargeIcon) {
    // Found through TryExec although Exec names a missing launcher; the 48-pixel icon is scaled to
    // one solid 32-pixel icon.
    const auto big = icon(bin / "big-tool", 2);  // found by TryExec, 48 pixels in the theme
    EXPECT_EQ(big.pixels, solid(32, {40, 50, 60, 255}).pixels);

    // The 16-pixel icon is doubled: each source pixel becomes a 2 × 2 block.
    const auto doubled = icon(bin / "abs-tool", 2);  // an absolute Icon of 16 pixels
    if (doubled.pixels.empty()) return;
    EXPECT_EQ(at(doubled, 0, 0), at(small, 0, 0));
    for (std::uint32_t y : {2u, 3u})
        for (std::uint32_t x : {2u, 3u}) EXPECT_EQ(at(doubled, x, y), at(small, 1, 1));
}

TEST_F(ExeIcon, NoneWithoutAPngIcon) {
    // Also an empty path, a path with a NUL byte inside, and a folder: none has a PNG icon.
    const std::string cases[] = {
        (bin / "svg-tool").string(),      // only an SVG in the theme
        (bin / "plain-tool").string(),    // no desktop entry
        (bin / "missing-tool").string(),  // no such file
        "",
        (bin / "opaque-tool").string() + std::string(1, '\0') + "x",
        bin.string(),  // a folder
    };
    for (const auto& path : cases) EXPECT_FALSE(getExeIcon(path, env).has_value()) << path;
}

TEST_F(ExeIcon, TheCurrentThemeComesBeforeHicolor) {
    const fs::path mine = tmp / "home" / ".icons" / "Mine";
    // A user theme under ~/.icons, named by GTK's settings in XDG_CONFIG_HOME, that inherits
    // hicolor.
    test::writeFile(mine / "index.theme",
                    "[Icon Theme]\nName=Mine\nInherits=hicolor\nDirectories=apps/32\n\n"
                    "[apps/32]\nSize=32\nType=Fixed\n");
    writePng(mine / "apps/32/opaque.png", solid(32, {7, 7, 7, 255}));
    test::writeFile(tmp / "config" / "gtk-3.0" / "settings.ini",
                    "[Settings]\ngtk-icon-theme-name=Mine\n");
    env["XDG_CONFIG_HOME"] = (tmp / "config").string();
    // opaque.png is in both themes; the current theme's grey copy wins.
    EXPECT_EQ(icon(bin / "opaque-tool", 2).pixels, solid(32, {7, 7, 7, 255}).pixels);
    // Inherited from hicolor: the theme lacks it.
    EXPECT_EQ(icon(bin / "big-tool", 2).pixels, solid(32, {40, 50, 60, 255}).pixels);
}

TEST(CurrentIconTheme, FollowsTheDesktop) {
    test::TempDir tmp;
    // Both desktops' settings are present, so the answer shows which one is read for each desktop.
    test::writeFile(tmp / "kdeglobals", "[General]\nName=x\n[Icons]\nTheme=breeze-dark\n");
    test::writeFile(tmp / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-icon-theme-name=Papirus\n");
    const std::string config = tmp.path().string();
    EXPECT_EQ(platform::xdg::currentIconTheme({{"XDG_CONFIG_HOME", config},
                                               {"XDG_CURRENT_DESKTOP", "KDE"}}),
              "breeze-dark");
    EXPECT_EQ(platform::xdg::currentIconTheme({{"XDG_CONFIG_HOME", config},
                                               {"XDG_CURRENT_DESKTOP", "XFCE"}}),
              "Papirus");
    // With no settings file found, the theme is empty.
    EXPECT_EQ(platform::xdg::currentIconTheme({{"XDG_CONFIG_HOME", (tmp / "none").string()}}), "");
}

// A named pipe where the desktop keeps one of the files the icon look-up reads is no file: it is
// taken as missing at once, instead of holding the request (and with it a quit) until someone
// writes into it.
TEST(DesktopFiles, APipeIsTakenAsNoFileAtOnce) {
    // Each case names a file the look-up reads and a call that must fail once that file is a pipe.
    const struct {
        const char* what;
        fs::path file;  // below the folder
        std::function<bool(const fs::path& folder)> refused;
    } cases[] = {
        {"KDE's settings", "kdeglobals",
         [](const fs::path& d) {
             return platform::xdg::currentIconTheme({{"XDG_CONFIG_HOME", d.string()}, {"XDG_CURRENT_DESKTOP", "KDE"}})
                 .empty();
         }},
        {"GTK's settings", "gtk-3.0/settings.ini",
         [](const fs::path& d) {
             return platform::xdg::currentIconTheme({{"XDG_CONFIG_HOME", d.string()}, {"XDG_CURRENT_DESKTOP", "XFCE"}})
                 .empty();
         }},
        {"an icon", "icon.png", [](const fs::path& d) { return !platform::decodePngFile(d / "icon.png").ok(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir tmp;
        // The pipe is made where the file should be, and no one ever writes to it.
        tovi::test::makePipe(tmp / c.file);
        bool refused = false;
        EXPECT_TRUE(tovi::test::returnsWithoutWaitingOn(tmp / c.file, [&] { refused = c.refused(tmp.path()); }));
        EXPECT_TRUE(refused);
    }
}

TEST_F(ExeIcon, TheAnswerIsBase64TextOfThePng) {
    const auto png = getExeIcon((bin / "opaque-tool").string(), env);
    ASSERT_TRUE(png.has_value());
    // json::encode gives a JSON string whose Base64 text decodes back to the same PNG bytes.
    const auto payload = nlohmann::json::parse(json::encode(*png), nullptr, false);
    ASSERT_TRUE(payload.is_string());
    EXPECT_EQ(payload.get<std::string>().rfind("iVBORw0KGgo", 0), 0u);  // the PNG signature
    EXPECT_EQ(json::decodeBase64(payload.get<std::string>()), png->data);
}

TEST(EncodeIconPng, WritesStraightAlphaFromPremultiplied) {
    struct Case {
        std::array<std::uint8_t, 4> premultiplied, straight;
    };
    // Premultiplied colours are divided by alpha: for alpha 128, red 128 → 255 and green 64 → 127;
    // alpha 0 gives all zeros, whatever the colour.
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{10, 20, 30, 0}, {0, 0, 0, 0}},
        {{128, 64, 0, 128}, {255, 127, 0, 128}},
        {{1, 2, 3, 255}, {1, 2, 3, 255}},
    };
    for (const auto& c : cases) {
        RgbaImage img{1, 1, {c.premultiplied.begin(), c.premultiplied.end()}};
        auto png = encodeIconPng(img);
        ASSERT_TRUE(png.ok()) << png.error();
        // Colour type 2 (RGB) only when alpha is 255, else 6 (RGBA).
        EXPECT_EQ(colorType(*png), c.straight[3] == 255 ? 2 : 6);
        auto back = platform::decodePng(*png);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(at(*back, 0, 0), c.straight);
    }
    // An image of no pixels cannot be encoded.
    EXPECT_FALSE(encodeIconPng(RgbaImage{}).ok());
}

TEST(DecodePng, RefusesWhatIsNotAPng) {
    // Starts like a PNG signature but is cut short; the empty buffer is refused too.
    const std::vector<std::uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(platform::decodePng(junk).ok());
    EXPECT_FALSE(platform::decodePng({}).ok());
}

}  // namespace
}  // namespace tovi::core
