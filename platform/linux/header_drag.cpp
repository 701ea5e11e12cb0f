#include "platform/linux/header_drag.h"

#include <cstdlib>

namespace tovi::platform {

namespace {
constexpr int kLeftButton = 1;
}

HeaderDrag::Action HeaderDrag::press(int button, int x, int y) {
    if (button != kLeftButton) return Action::None;
    state_ = State::Pressed;
    pressX_ = x;
    pressY_ = y;
    return Action::None;
}

HeaderDrag::Action HeaderDrag::motion(int x, int y) {
    if (state_ != State::Pressed) return Action::None;
    if (std::abs(x - pressX_) < kThreshold && std::abs(y - pressY_) < kThreshold) return Action::None;
    state_ = State::Moving;
    return Action::StartMove;
}

HeaderDrag::Action HeaderDrag::release(int button) {
    if (button != kLeftButton) return Action::None;
    // A release we still see after asking for the move came before the window manager took the
    // pointer: its move would start with the button up, so it is called off.
    const bool moving = state_ == State::Moving;
    state_ = State::Idle;
    return moving ? Action::CancelMove : Action::None;
}

}  // namespace tovi::platform
