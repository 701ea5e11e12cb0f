/*
 * Opens a session-bus connection asynchronously and spins a private main context until the attempt
 * ends, so that a time limit and a stop request can both cut it short. A timeout source and a stop
 * callback each cancel the pending g_bus_get. Its completion handler records the bus or the error.
 * The caller then turns that into a SessionBus or one of three error messages: a stop, a time-out,
 * or the bus's own error.
 */
#include "shell/session_bus.h"

#include <string>

namespace tovi::shell {

namespace {

// Filled by onConnected; `done` ends the wait whether a bus or an error arrived.
struct Connecting {
    bool done = false;
    GDBusConnection* bus = nullptr;
    std::string error;
};

void onConnected(GObject*, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Connecting*>(data);
    GError* error = nullptr;
    c->bus = g_bus_get_finish(result, &error);
    if (error != nullptr) c->error = error->message;
    g_clear_error(&error);
    c->done = true;
}

// Returns G_SOURCE_REMOVE, so the time-out fires once; firing destroys the source, which is how a
// time-out is told apart below.
gboolean cancelNow(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

}  // namespace

Result<SessionBus> connectSessionBus(std::chrono::milliseconds limit, std::stop_token stop) {
    // The connection is made on a context of its own, so that the time-out and the stop can end
    // it; its answer (the bus, or the cancellation) always comes back here before we return.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    Connecting c;
    g_bus_get(G_BUS_TYPE_SESSION, cancellable, onConnected, &c);
    // The limit is given in milliseconds, so a 5 s limit becomes a 5000 ms source.
    GSource* timeout = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timeout, cancelNow, cancellable, nullptr);
    g_source_attach(timeout, context);
    bool timedOut = false;
    {
        const std::stop_callback onStop(stop, [cancellable, context] {
            g_cancellable_cancel(cancellable);
            g_main_context_wakeup(context);
        });
        while (!c.done) g_main_context_iteration(context, TRUE);
        // A stop also cancels, so a destroyed source counts as a time-out only when no stop was
        // requested.
        timedOut = g_source_is_destroyed(timeout) && !stop.stop_requested();
    }
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    // A bus that arrived wins, even if the time-out or a stop came just after.
    if (c.bus != nullptr) return SessionBus(c.bus);
    if (stop.stop_requested()) return Error{"the program stops"};
    if (timedOut) {
        return Error{"the session bus did not answer within " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s"};
    }
    return Error{c.error.empty() ? std::string("no session bus") : c.error};
}

}  // namespace tovi::shell
