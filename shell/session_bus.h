// The session bus, reached within a bound that a stop cuts short. GLib's g_bus_get_sync waits
// for as long as the bus takes: one whose daemon takes the connection and never answers (stopped,
// hung) would hold the caller for good, the shell's start or a page request and with it a quit.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include <gio/gio.h>

#include "common/result.h"

namespace tovi::shell {

struct BusUnref {
    void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
};
using SessionBus = std::unique_ptr<GDBusConnection, BusUnref>;

// The process's shared session bus connection, or why there is none: no bus, one that did not
// answer within `limit`, or `stop` came first. Once the bus has let us in, GLib's first call on
// it (its own, not cut short) is bounded by the bus's default time-out.
Result<SessionBus> connectSessionBus(std::chrono::milliseconds limit, std::stop_token stop = {});

}  // namespace tovi::shell
