#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/app_resources.h"

namespace fs = std::filesystem;
using namespace tovi::shell;

namespace {

struct AppFolder {
    fs::path base;
    fs::path app;
    AppFolder() {
        std::string tmpl = (fs::temp_directory_path() / "tovi-app-XXXXXX").string();
        base = ::mkdtemp(tmpl.data());
        app = base / "resources" / "app";
        fs::create_directories(app / "res" / "js");
        fs::create_directories(app / "device" / "0x00710243");
        std::ofstream(app / "index.html") << "<html>";
        std::ofstream(app / "res" / "js" / "app.js") << "1";
        std::ofstream(app / "my page.html") << "x";
        std::ofstream(base / "AppConfig.json") << "{\"secret\":1}";
        fs::create_symlink(base / "AppConfig.json", app / "leak.json");
        fs::create_symlink(app / "index.html", app / "alias.html");
        fs::create_directory_symlink(base, app / "up");
    }
    ~AppFolder() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

}  // namespace

TEST(AppResources, ServesOnlyRegularFilesInsideTheFrontEndFolder) {
    AppFolder f;
    struct Case { const char* url; const char* file; };  // file empty: refused
    const Case cases[] = {
        {"http://tovi.invalid/index.html", "index.html"},
        {"http://tovi.invalid/res/js/app.js?v=3#top", "res/js/app.js"},
        {"http://tovi.invalid/res/./js//app.js", "res/js/app.js"},
        {"http://tovi.invalid/my%20page.html", "my page.html"},
        {"http://tovi.invalid/alias.html", "index.html"},
        {"http://tovi.invalid/../AppConfig.json", ""},
        {"http://tovi.invalid/res/%2e%2e/%2e%2e/AppConfig.json", ""},
        {"http://tovi.invalid/res/..%2F..%2FAppConfig.json", ""},
        {"http://tovi.invalid/leak.json", ""},
        {"http://tovi.invalid/up/AppConfig.json", ""},
        {"http://tovi.invalid/device", ""},
        {"http://tovi.invalid/", ""},
        {"http://tovi.invalid/missing.html", ""},
        {"http://tovi.invalid/index.html%00.png", ""},
        {"http://tovi.invalid/bad%zz", ""},
        {"http://tovi.invalid.example.com/index.html", ""},
        {"https://tovi.invalid/index.html", ""},
        {"http://other.invalid/index.html", ""},
    };
    for (const Case& c : cases) {
        auto r = resolveAppRequest(f.app, c.url);
        if (*c.file == '\0') {
            EXPECT_FALSE(r.ok()) << c.url << " served " << (r.ok() ? r->string() : "");
        } else {
            ASSERT_TRUE(r.ok()) << c.url << ": " << r.error();
            EXPECT_EQ(r.value(), fs::canonical(f.app / c.file)) << c.url;
        }
    }
}

TEST(AppResources, ContentTypesByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"app.JS", "text/javascript; charset=utf-8"},
        {"quibra.css", "text/css; charset=utf-8"},
        {"modellist.json", "application/json; charset=utf-8"},
        {"ovixui_en.ovixl", "text/plain; charset=utf-8"},
        {"device.png", "image/png"},
        {"icon.ico", "image/x-icon"},
        {"photo.jpeg", "image/jpeg"},
        {"font.woff2", "font/woff2"},
        {"firmware.bin", "application/octet-stream"},
        {"noext", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(contentType(name), type) << name;
}

TEST(AppResources, HomepageUrls) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "http://tovi.invalid/index.html"},
        {"page.html", "http://tovi.invalid/page.html"},
        {"sub/my page.html", "http://tovi.invalid/sub/my%20page.html"},
        {"https://example.com/x", "https://example.com/x"},
        {"file:///tmp/a.html", "file:///tmp/a.html"},
        {"\\\\server\\page.html", "\\\\server\\page.html"},
    };
    for (const auto& [homepage, url] : cases) {
        EXPECT_EQ(homepageUrl(homepage), url) << homepage;
        EXPECT_EQ(isAppUrl(homepageUrl(homepage)), std::string_view(url).starts_with("http://tovi.invalid/")) << homepage;
    }
}
