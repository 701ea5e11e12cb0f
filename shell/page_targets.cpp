#include "shell/page_targets.h"

namespace tovi::shell {

TargetFate targetFate(std::string_view type, std::string_view url, bool expectingPage, bool toolsWanted) {
    // The developer tools are a target of their own whatever type the browser gives them.
    if (url.rfind("devtools://", 0) == 0) return toolsWanted ? TargetFate::Resume : TargetFate::Close;
    if (type != "page") return TargetFate::Resume;
    return expectingPage ? TargetFate::Own : TargetFate::Close;
}

}  // namespace tovi::shell
