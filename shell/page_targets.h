// Which of the browser's targets belong to the program. The program owns the page the browser
// opens by itself at start, the pages it opens itself, and the developer tools it asked for.
// Everything else that the browser's own keyboard shortcuts open (a new window or tab, a
// private window, history, downloads, the page's source, developer tools) is closed as it
// appears, before anything in it has run, so the user reaches nothing of the browser.
#pragma once

#include <string_view>

namespace tovi::shell {

enum class TargetFate {
    Own,      // a window of the program
    Resume,   // not a page (a worker, the browser's own UI): let it run, stay out of it
    Close,    // a page nobody asked for
};

// `type` and `url` as the browser reports the target; `expectingPage`: the program waits for
// a page of its own (its first page, or one it is opening); `toolsWanted`: the program opened
// the developer tools.
TargetFate targetFate(std::string_view type, std::string_view url, bool expectingPage, bool toolsWanted);

}  // namespace tovi::shell
