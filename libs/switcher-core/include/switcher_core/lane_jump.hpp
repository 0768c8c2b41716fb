#pragma once

#include <optional>
#include <string_view>

#include "switcher_core/lane.hpp"
#include "switcher_core/state.hpp"

namespace switcher_core::lane {

// Jumps an open session to a lane. `frontmost` is the frontmost
// application's id when a lane shortcut opened the session, else none.
void navigate_to_lane(state::SwitcherState& state, LaneTarget lane, std::optional<std::string_view> frontmost);

}  // namespace switcher_core::lane
