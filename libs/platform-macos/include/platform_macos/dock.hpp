#pragma once
// The Dock-tile fallback for application icons: the Dock's own picture of an
// application that has no bundle (and so only a generic icon).

#include <optional>
#include <string>

#include "macos_sys/accessibility.hpp"

namespace platform_macos::dock {

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

// Levels 0 to 4 of the accessibility tree are searched.
inline constexpr int kMaxDepth = 4;

// Depth-first search for the element whose "AXTitle" is the name byte for
// byte; its frame when both "AXPosition" and "AXSize" read. The search does
// not descend below a matching element.
std::optional<Frame> find_item_frame(sys::AXUIElementRef element, const std::string& name, int depth);

}  // namespace platform_macos::dock
