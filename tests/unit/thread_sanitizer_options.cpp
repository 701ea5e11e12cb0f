// Linked into every unit test program of the ThreadSanitizer build.

// GLib and GIO are not built for ThreadSanitizer, so it cannot see their own locking (GIO's
// worker thread for D-Bus and GSettings' file monitors, GLib's slice allocator): what it
// reports on their memory is theirs, not ours.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so.0\nrace:libgio-2.0.so.0\nrace:libgobject-2.0.so.0\n";
}

// A race ends the test program at once, with the stacks of both threads that took part in a
// deadlock's lock order.
extern "C" const char* __tsan_default_options() {
    return "halt_on_error=1 second_deadlock_stack=1";
}
