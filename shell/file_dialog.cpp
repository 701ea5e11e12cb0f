// File dialogs: the desktop portal's FileChooser, else zenity.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/linux/child_process.h"
#include "shell/desktop.h"
#include "shell/session_bus.h"

namespace tovi::shell {

using nlohmann::json;

namespace {

// The outcome of one way of asking. `answered` false makes the caller try the next way; an
// answered Choice starts canceled with no paths, which is also the answer to a quit.
struct Choice {
    bool answered = false;  // false: this way of asking is not available
    bool canceled = true;
    std::vector<std::string> paths;
};

// Gives an empty string when the key is missing or its value is not a string, so a malformed
// option never throws.
std::string textOf(const json& options, const char* key) {
    const auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The page's filters; what is not text is left out (the options come from the page as it sent them).
std::vector<std::pair<std::string, std::vector<std::string>>> filtersOf(const json& options) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    // A "filters" value that is not an array yields no filters at all. A filter whose extensions
    // are missing still gets an entry, with no patterns.
    const json filters = options.value("filters", json::array());
    if (!filters.is_array()) return out;
    for (const auto& f : filters) {
        if (!f.is_object()) continue;
        std::vector<std::string> patterns;
        for (const auto& ext : f.value("extensions", json::array())) {
            // Each extension becomes a glob: {"name":"Images","extensions":["png","*"]} gives
            // ("Images", {"*.png", "*"}).
            if (ext.is_string()) patterns.push_back(ext.get<std::string>() == "*" ? "*" : "*." + ext.get<std::string>());
        }
        out.emplace_back(textOf(f, "name"), patterns);
    }
    return out;
}

// How long the portal may take to be reached, and then to take the request (its dialog then
// waits for the user, or a quit).
constexpr auto kPortalWait = std::chrono::seconds(5);

// Lives on askPortal's stack and is written by the Response handler, so the subscription must end
// before askPortal returns.
struct PortalWait {
    Choice choice;
};

// Only response 0 is a success; any other value counts as canceled.
void onPortalResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer data) {
    auto* wait = static_cast<PortalWait*>(data);
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &response, &results);
    wait->choice.answered = true;
    wait->choice.canceled = response != 0;
    if (response == 0 && results != nullptr) {
        const gchar** uris = nullptr;
        if (g_variant_lookup(results, "uris", "^a&s", &uris)) {
            // URIs that do not name a local file are skipped, since g_filename_from_uri gives null
            // for them.
            for (const gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
                if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                    wait->choice.paths.emplace_back(path);
                    g_free(path);
                }
            }
            // Frees only the array; the strings are borrowed from `results`, which is released
            // below.
            g_free(uris);
        }
        // A success with no usable path counts as canceled, so the caller never sees an empty
        // success.
        wait->choice.canceled = wait->choice.paths.empty();
    }
    if (results != nullptr) g_variant_unref(results);
}

// The answer of a dialog that a quit closed.
Choice closedByQuit() {
    Choice c;
    c.answered = true;
    return c;
}

Choice askPortal(const std::string& kind, const json& options, const std::stop_token& stop) {
    auto connected = connectSessionBus(kPortalWait, stop);
    // Without a stop, a failed connection leaves the Choice unanswered, so the caller falls back
    // to zenity.
    if (!connected) return stop.stop_requested() ? closedByQuit() : Choice{};
    GDBusConnection* bus = connected->get();
    GError* error = nullptr;
    static std::atomic<unsigned> counter{0};
    // Unique per process and call: pid 4242 and counter 0 give "tovi4242_0".
    std::string token = "tovi" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    // A unique name ":1.42" becomes "1_42", so the request path ends in
    // "/request/1_42/tovi4242_0".
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the leading ':'
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    const std::string requestPath = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    PortalWait wait;
    // Subscribed before the call so a Response sent right after the call returns cannot be missed.
    // The subscription belongs to the context pushed above, so the handler runs only inside
    // g_main_context_iteration on it.
    const guint sub = g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop",
                                                         "org.freedesktop.portal.Request", "Response",
                                                         requestPath.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         onPortalResponse, &wait, nullptr);
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&opts, "{sv}", "modal", g_variant_new_boolean(TRUE));
    const auto filters = filtersOf(options);
    if (!filters.empty()) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa(us))"));
        for (const auto& [name, patterns] : filters) {
            GVariantBuilder pats;
            g_variant_builder_init(&pats, G_VARIANT_TYPE("a(us)"));
            // The 0 tags each pattern as a glob rather than a MIME type.
            for (const auto& p : patterns) g_variant_builder_add(&pats, "(us)", 0u, p.c_str());
            g_variant_builder_add(&list, "(sa(us))", name.c_str(), &pats);
        }
        g_variant_builder_add(&opts, "{sv}", "filters", g_variant_builder_end(&list));
    }
    const std::string title = textOf(options, "title");
    {
        // A quit ends the wait at once, wherever it is.
        std::stop_callback onStop(stop, [cancellable, context] {
            g_cancellable_cancel(cancellable);
            g_main_context_wakeup(context);
        });
        // The options builder is consumed by g_variant_new. The call's limit is kPortalWait in
        // milliseconds (5000), and `cancellable` lets a stop end it early.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.FileChooser", kind == "save" ? "SaveFile" : "OpenFile",
            g_variant_new("(ssa{sv})", "", title.c_str(), &opts), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(std::chrono::milliseconds(kPortalWait).count()), cancellable,
            &error);
        // The portal's dialog goes with us.
        const auto closeRequest = [bus](const std::string& request) {
            // A one-second call whose reply and error are ignored; it only asks the portal to take
            // its dialog down.
            g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", request.c_str(),
                                        "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        };
        // A failed call with no stop leaves wait.choice unanswered, so the caller tries zenity.
        if (reply != nullptr) {
            const gchar* handle = nullptr;
            g_variant_get(reply, "(&o)", &handle);
            // The portal's returned handle is used when present; the predicted path is the
            // fallback.
            const std::string request = handle != nullptr ? handle : requestPath;
            g_variant_unref(reply);
            while (!wait.choice.answered && !stop.stop_requested()) g_main_context_iteration(context, TRUE);
            // Reached unanswered only when a stop ended the loop.
            if (!wait.choice.answered) {
                closeRequest(request);
                wait.choice = closedByQuit();
            }
        } else if (stop.stop_requested()) {
            // The call was cut short, but the portal may already show the dialog: its request has
            // the path our handle token gives it.
            closeRequest(requestPath);
            wait.choice = closedByQuit();
        }
    }
    // Teardown follows the block so that the stop callback is gone before the cancellable and
    // context it uses are released. Unsubscribing here also ends the handler's use of `wait`
    // before it goes out of scope.
    g_clear_error(&error);
    g_dbus_connection_signal_unsubscribe(bus, sub);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return wait.choice;
}

Choice askZenity(const std::string& kind, const json& options, const std::stop_token& stop) {
    std::vector<std::string> args = {"zenity", "--file-selection"};
    if (kind == "save") {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    if (const std::string title = textOf(options, "title"); !title.empty()) args.push_back("--title=" + title);
    // Each filter becomes "Images | *.png *".
    for (const auto& [name, patterns] : filtersOf(options)) {
        std::string filter = name + " |";
        for (const auto& p : patterns) filter += " " + p;
        args.push_back("--file-filter=" + filter);
    }

    int out[2];
    // O_CLOEXEC keeps the pipe from leaking into other children; the write end is handed to zenity
    // as its output.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    // The parent's write end is closed next, so reads reach end-of-file once zenity exits.
    auto pid = platform::spawnChild(args, out[1], /*quietErrors=*/true);
    ::close(out[1]);
    if (!pid) {
        ::close(out[0]);
        // A spawn failure leaves the Choice unanswered, so the caller reports that no dialog is
        // available.
        return {};  // no zenity
    }
    const int status = platform::waitChild(*pid, stop);
    // The chosen path is in the pipe by now (far less than its buffer holds).
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (stop.stop_requested()) return closedByQuit();
    Choice c;
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return c;  // zenity could not run
    c.answered = true;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Any other exit, or an empty output, stays answered but canceled, so no further way is tried.
    if (WEXITSTATUS(status) == 0 && !text.empty()) {
        c.canceled = false;
        c.paths.push_back(text);
    }
    return c;
}

}  // namespace

json runFileDialog(const std::string& kind, const json& options, const Logger& log, std::stop_token stop) {
    Choice c;
    std::string error;
    // Set, it replaces every dialog: an empty value answers canceled, anything else answers with
    // that one path.
    if (const char* scripted = std::getenv("TOVI_TEST_DIALOG_ANSWER")) {
        c.answered = true;
        c.canceled = *scripted == '\0';
        if (!c.canceled) c.paths.emplace_back(scripted);
    } else if (stop.stop_requested()) {
        c = closedByQuit();
    } else {
        c = askPortal(kind, options, stop);
        // Zenity is asked only when the portal could not be reached or called; a quit during the
        // portal's dialog yields an answered Choice and stops here.
        if (!c.answered) c = askZenity(kind, options, stop);
        if (!c.answered) {
            error = "no file dialog available (neither the desktop portal nor zenity)";
            if (log) log(error);
        }
    }
    // Every path above that answers not canceled also holds at least one path, so front() always
    // has an element. A canceled save gives "filePath": "" and a canceled open an empty
    // "filePaths".
    json answer = kind == "save"
                      ? json{{"canceled", c.canceled}, {"filePath", c.canceled ? "" : c.paths.front()}}
                      : json{{"canceled", c.canceled},
                             {"filePaths", c.canceled ? std::vector<std::string>{} : c.paths}};
    // Set only when neither the portal nor zenity answered.
    if (!error.empty()) answer["error"] = error;
    return answer;
}

}  // namespace tovi::shell
