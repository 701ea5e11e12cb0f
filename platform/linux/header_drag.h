// What a press on the window's drag area turns into, as toolkits decide it for their draggable
// areas: a move only once the pointer has gone a few pixels with the button held; a press and
// release without that is a click. Asked for at once, the move would start after a quick
// click's release (a touchpad tap) and leave the window stuck to the pointer.
#pragma once

namespace tovi::platform {

class HeaderDrag {
public:
    enum class Action {
        None,
        StartMove,    // ask the window manager to move, from moveFrom()
        CancelMove,   // the button came up before the window manager took the move over
    };

    // How far (in pixels, either way) the pointer goes before a press becomes a move.
    static constexpr int kThreshold = 4;

    // Pointer events on the drag area, in root coordinates; only the first button counts.
    Action press(int button, int x, int y);
    Action motion(int x, int y);
    Action release(int button);

    // Where the press was: the window keeps its place under the pointer from there.
    int moveFromX() const { return pressX_; }
    int moveFromY() const { return pressY_; }

private:
    enum class State { Idle, Pressed, Moving };
    State state_ = State::Idle;
    int pressX_ = 0;
    int pressY_ = 0;
};

}  // namespace tovi::platform
