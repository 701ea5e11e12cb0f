// What the stand-in for the browser answers on the DevTools pipe: its one page target is "T1",
// attached as session "S1", in window 1; a page it is told to open loads at once. Shared by the fake browser program (fake_browser.cpp)
// and the in-process browser of the pipe's fuzz target.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovi::shell::test {

inline nlohmann::json usualResult(const std::string& method) {
    using nlohmann::json;
    if (method == "Target.getTargets") return {{"targetInfos", json::array({{{"type", "page"}, {"targetId", "T1"}}})}};
    if (method == "Target.attachToTarget") return {{"sessionId", "S1"}};
    if (method == "Browser.getWindowForTarget") return {{"windowId", 1}};
    if (method == "Browser.getWindowBounds") return {{"bounds", {{"windowState", "normal"}}}};
    return json::object();
}

// The answer frame to one command: `answers` replaces the usual result of the methods it names.
inline nlohmann::json answerTo(const nlohmann::json& command, const nlohmann::json& answers) {
    const std::string method = command.value("method", "");
    nlohmann::json answer{{"id", command["id"]},
                          {"result", answers.contains(method) ? answers[method] : usualResult(method)}};
    if (command.contains("sessionId")) answer["sessionId"] = command["sessionId"];
    return answer;
}

// The events the browser sends right after answering `command`: the page the shell opens
// loads at once.
inline std::vector<nlohmann::json> eventsAfter(const nlohmann::json& command) {
    using nlohmann::json;
    if (command.value("method", "") != "Page.navigate") return {};
    const json frame{{"id", "T1"}, {"url", command["params"].value("url", "")}};
    return {json{{"method", "Page.frameNavigated"}, {"sessionId", "S1"}, {"params", {{"frame", frame}}}},
            json{{"method", "Page.loadEventFired"}, {"sessionId", "S1"}, {"params", {{"timestamp", 1}}}}};
}

}  // namespace tovi::shell::test
