// The parent's console for the d and v options: what is written to standard output shows
// there. One process attaches at most once; a second request is refused.
#pragma once

namespace tovi::platform {

class Console {
public:
    virtual ~Console() = default;
    // True when the process is now attached to its parent's console with a usable standard
    // output; false when there is none, or when this process has attached before.
    virtual bool attachParent() = 0;
};

// The console of this process.
Console& processConsole();

}  // namespace tovi::platform
