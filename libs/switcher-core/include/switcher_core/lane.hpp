#pragma once

namespace switcher_core::lane {

// A jump target of an open session, in declaration order.
enum class LaneTarget {
    AppRow,
    WindowsLane,
    ProfileLane,
    SpacesLane,
    ModeSelector,
};

}  // namespace switcher_core::lane
