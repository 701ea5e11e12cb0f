// The file dialogs: the desktop portal (a stand-in on a private session bus) and zenity (a
// script on PATH). Above all: a quit closes an open dialog and answers it at once.
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shell/desktop.h"

namespace tovi::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPortalXml = R"xml(<node>
 <interface name="org.freedesktop.portal.FileChooser">
  <method name="OpenFile">
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
   <arg type="o" direction="out"/>
  </method>
 </interface>
 <interface name="org.freedesktop.portal.Request">
  <method name="Close"/>
 </interface>
</node>)xml";

bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A private session bus with a FileChooser portal that opens a "dialog" for every request and
// answers it only when told to (with the given file), and records when a request is closed.
class FakePortal {
public:
    FakePortal() {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);  // DBUS_SESSION_BUS_ADDRESS now names it
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        g_main_context_push_thread_default(context_);
        conn_ = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        info_ = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
        g_dbus_connection_register_object(conn_, "/org/freedesktop/portal/desktop", info_->interfaces[0],
                                          &kVtable, this, nullptr, nullptr);
        GVariant* r = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (r) g_variant_unref(r);
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~FakePortal() {
        if (held_ != nullptr) g_dbus_method_invocation_return_value(held_, g_variant_new("(o)", handle().c_str()));
        g_main_loop_quit(loop_);
        thread_.join();
        g_object_unref(conn_);
        g_dbus_node_info_unref(info_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    // The open request's handle once one came ("" before).
    std::string handle() {
        std::lock_guard lock(mutex_);
        return handle_;
    }
    bool closed() const { return closed_; }

    // The portal opens the dialog but is slow to say so: its answer to the open call is held.
    void holdReplies() { hold_ = true; }

    // The user picks `path` in the open dialog.
    void choose(const std::string& path) {
        const std::string uri = "file://" + path;
        const char* uris[] = {uri.c_str(), nullptr};
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
        std::lock_guard lock(mutex_);
        g_dbus_connection_emit_signal(conn_, sender_.c_str(), handle_.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(ua{sv})", 0u, &results), nullptr);
    }

private:
    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* call, gpointer data) {
        auto* self = static_cast<FakePortal*>(data);
        if (std::string(method) == "Close") {
            self->closed_ = true;
            g_dbus_method_invocation_return_value(call, nullptr);
            return;
        }
        GVariant* options = g_variant_get_child_value(params, 2);
        const gchar* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        std::string unique = sender + 1;
        for (char& c : unique) {
            if (c == '.') c = '_';
        }
        const std::string handle = "/org/freedesktop/portal/desktop/request/" + unique + "/" + token;
        g_variant_unref(options);
        g_dbus_connection_register_object(self->conn_, handle.c_str(), self->info_->interfaces[1], &kVtable, self,
                                          nullptr, nullptr);
        {
            std::lock_guard lock(self->mutex_);
            self->handle_ = handle;
            self->sender_ = sender;
        }
        if (self->hold_) {
            self->held_ = call;
            return;
        }
        g_dbus_method_invocation_return_value(call, g_variant_new("(o)", handle.c_str()));
    }
    static constexpr GDBusInterfaceVTable kVtable = {onCall, nullptr, nullptr, {}};

    GTestDBus* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* conn_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::string handle_;
    std::string sender_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> hold_{false};
    GDBusMethodInvocation* held_ = nullptr;
};

class FileDialog : public testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("TOVI_TEST_DIALOG_ANSWER");
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        std::string tmpl = (fs::temp_directory_path() / "tovi-dialog-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "bin");
        ::setenv("PATH", (dir_ / "bin").c_str(), 1);  // zenity is what the test puts there
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);  // no portal
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A zenity that writes its pid where the test can see it and then runs `body`.
    fs::path installZenity(const std::string& body) {
        const fs::path pidFile = dir_ / "zenity.pid";
        {
            std::ofstream out(dir_ / "bin" / "zenity");
            out << "#!/bin/sh\necho $$ > '" << pidFile.string() << ".new'\n/bin/mv '" << pidFile.string()
                << ".new' '" << pidFile.string() << "'\n"
                << body;
        }
        fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
        return pidFile;
    }

    // The portal's bus daemon is found on the usual PATH.
    std::unique_ptr<FakePortal> startPortal() {
        ::setenv("PATH", oldPath_.c_str(), 1);
        auto portal = std::make_unique<FakePortal>();
        ::setenv("PATH", (dir_ / "bin").c_str(), 1);
        return portal;
    }

    // The program quits once the portal shows its open dialog (`slowAnswer`: before the portal
    // has answered the open call): cancelled, and the portal's request closed.
    void quitWhileThePortalShowsItsDialog(bool slowAnswer) {
        const auto started = startPortal();
        FakePortal& portal = *started;
        if (slowAnswer) portal.holdReplies();
        std::stop_source quit;
        std::thread quitter([&] {
            EXPECT_TRUE(waitFor([&] { return !portal.handle().empty(); }));
            quit.request_stop();
        });
        const json answer = runFileDialog("open", kOptions, nullptr, quit.get_token());
        quitter.join();
        EXPECT_EQ(answer, (json{{"canceled", true}, {"filePaths", json::array()}})) << answer.dump();
        EXPECT_TRUE(waitFor([&] { return portal.closed(); }));
    }

    static pid_t readPid(const fs::path& file) {
        std::ifstream in(file);
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    const json kOptions = {{"title", "Open"}, {"filters", {{{"name", "Key Macro Files"}, {"extensions", {"kmf"}}}}}};
    fs::path dir_;
    std::string oldPath_;
};

TEST_F(FileDialog, ZenityAnswersThePickedFile) {
    installZenity("echo '/home/u/my macro.kmf'\n");
    const json answer = runFileDialog("open", kOptions, nullptr);
    EXPECT_EQ(answer, (json{{"canceled", false}, {"filePaths", {"/home/u/my macro.kmf"}}})) << answer.dump();
}

// What a page may pass: a filter name that is no text, an extension that is no text.
TEST_F(FileDialog, FilterFieldsOfTheWrongTypeAreLeftOut) {
    installZenity("printf '%s\\n' \"$@\" > '" + (dir_ / "args").string() + "'\necho /tmp/chosen.kmf\n");
    const json options{{"title", "Open"}, {"filters", json::array({{{"name", 5}, {"extensions", {"kmf", 7}}}})}};
    const json answer = runFileDialog("open", options, nullptr);
    EXPECT_EQ(answer, (json{{"canceled", false}, {"filePaths", {"/tmp/chosen.kmf"}}})) << answer.dump();
    std::ifstream in(dir_ / "args");
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args, "--file-selection\n--title=Open\n--file-filter= | *.kmf\n");
}

TEST_F(FileDialog, AQuitClosesAnOpenZenityAndAnswersCancelled) {
    const fs::path pidFile = installZenity("exec /bin/sleep 600\n");
    std::stop_source quit;
    std::thread quitter([&] {
        EXPECT_TRUE(waitFor([&] { return fs::exists(pidFile); }));
        quit.request_stop();
    });
    const json answer = runFileDialog("save", kOptions, nullptr, quit.get_token());
    quitter.join();
    EXPECT_EQ(answer, (json{{"canceled", true}, {"filePath", ""}})) << answer.dump();
    EXPECT_EQ(::kill(readPid(pidFile), 0), -1);  // closed, and reaped
}

TEST_F(FileDialog, AQuitClosesTheOpenPortalRequest) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "GLib's own threads are not instrumented and read as races";
#endif
    quitWhileThePortalShowsItsDialog(false);
}

// The quit comes while the open call is still on its way back: the dialog the portal already
// shows is closed all the same.
TEST_F(FileDialog, AQuitBeforeThePortalAnswersTheOpenCallClosesItsRequest) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "GLib's own threads are not instrumented and read as races";
#endif
    quitWhileThePortalShowsItsDialog(true);
}

TEST_F(FileDialog, ThePortalAnswersThePickedFile) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "GLib's own threads are not instrumented and read as races";
#endif
    const auto started = startPortal();
    FakePortal& portal = *started;
    std::thread user([&] {
        EXPECT_TRUE(waitFor([&] { return !portal.handle().empty(); }));
        portal.choose("/home/u/p.kpf");
    });
    const json answer = runFileDialog("open", kOptions, nullptr);
    user.join();
    EXPECT_EQ(answer, (json{{"canceled", false}, {"filePaths", {"/home/u/p.kpf"}}})) << answer.dump();
    EXPECT_FALSE(portal.closed());
}

// Nothing to show a dialog with: cancelled, and the answer says why so the page can tell the
// user; the reason is logged too.
TEST_F(FileDialog, WithoutAnyDialogTheAnswerCarriesTheReason) {
    std::string logged;
    const json answer = runFileDialog("open", kOptions, [&](const std::string& line) { logged = line; });
    EXPECT_EQ(answer.value("canceled", false), true);
    EXPECT_EQ(answer.value("filePaths", json()), json::array());
    EXPECT_EQ(answer.value("error", ""), "no file dialog available (neither the desktop portal nor zenity)");
    EXPECT_EQ(logged, answer.value("error", ""));
}

}  // namespace
}  // namespace tovi::shell
