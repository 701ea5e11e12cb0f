// The core's single dispatcher of the page's requests: finds the request by its exact name,
// decodes its payload record, runs the operation and forms the answer of the request's kind.
// The shell turns the answer into the page's callback and logs reported errors.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "core/startup.h"
#include "shell/shell.h"

namespace tovi::core {

// How long a request that needs the shell's references waits for the ready step to store
// them; after that it is answered as a failure of its kind.
inline constexpr std::chrono::milliseconds kReadyWait{10000};

// Handles one page message from `window`. A name outside the table gets no result and no
// error. Faults escaping an operation end the process through the crash guard.
shell::HandlerResult handleMessages(AppState& app, shell::Window& window,
                                    const shell::Message& message,
                                    std::chrono::milliseconds readyWait = kReadyWait);

// The window's message handler over the core's state.
shell::MessageHandler makeMessageHandler(AppState& app);

// The request names the dispatcher answers, in table order.
std::vector<std::string_view> requestNames();

}  // namespace tovi::core
