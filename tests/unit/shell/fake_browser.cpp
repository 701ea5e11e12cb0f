// A stand-in for the browser on the DevTools pipe (reads fd 3, writes fd 4), for tests of what
// the shell does with frames the real browser would never send (answers: fake_browser.h). Its
// page is attached when the shell asks for auto-attach.
//
// FAKE_BROWSER_SCRIPT names a JSON file:
//   {"answers": {"<method>": <result>, ...},   results that replace the usual ones
//    "attached": <params>,                     replace those of the page's attach event
//    "after":   {"<method>": ["<frame text>", ...], ...},
//                                              raw frames sent once, right after the first
//                                              answer to that method
//    "unanswered": ["<method>", ...],          commands never answered (a browser that hangs)
//    "heard":   "<file>"}                      each command's method appended, a line each
// "Browser.close" is answered and then the fake ends, as the browser does.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_browser.h"

using nlohmann::json;

namespace {

bool writeFrame(const std::string& text) {
    std::string bytes = text;
    bytes.push_back('\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(4, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main() {
    json script = json::object();
    if (const char* path = std::getenv("FAKE_BROWSER_SCRIPT")) {
        std::ifstream in(path);
        script = json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    const json answers = script.value("answers", json::object());
    const json after = script.value("after", json::object());
    const json attached = script.value(
        "attached", json{{"sessionId", "S1"},
                         {"targetInfo", {{"targetId", "T1"}, {"type", "page"}, {"url", "data:text/html,"}}},
                         {"waitingForDebugger", false}});
    std::set<std::string> sent;
    const json unanswered = script.value("unanswered", json::array());
    std::ofstream heard;
    if (script.contains("heard")) heard.open(script["heard"].get<std::string>(), std::ios::app);

    std::string buffer;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(3, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        buffer.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = buffer.find('\0')) != std::string::npos;) {
            const json command = json::parse(buffer.substr(0, end));
            buffer.erase(0, end + 1);
            const std::string method = command.value("method", "");
            if (heard.is_open()) heard << method << std::endl;
            if (std::find(unanswered.begin(), unanswered.end(), method) != unanswered.end()) continue;
            // The browser reports the targets it attaches before its answer.
            if (method == "Target.setAutoAttach" &&
                !writeFrame(json{{"method", "Target.attachedToTarget"}, {"params", attached}}.dump())) {
                return 0;
            }
            if (!writeFrame(tovi::shell::test::answerTo(command, answers).dump())) return 0;
            if (method == "Browser.close") return 0;
            for (const auto& event : tovi::shell::test::eventsAfter(command)) {
                if (!writeFrame(event.dump())) return 0;
            }
            if (after.contains(method) && sent.insert(method).second) {
                for (const auto& frame : after[method]) {
                    if (!writeFrame(frame.get<std::string>())) return 0;
                }
            }
        }
    }
}
