#pragma once
// The Dock-tile fallback for application icons: the Dock's own picture of an
// application that has no bundle (and so only a generic icon).

#include <optional>
#include <string>

#include <platform_macos/window_cache.hpp>

namespace platform_macos::dock {

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

inline constexpr int kMaxDepth = 4;

// Depth-first search (levels 0 to 4) for the element whose "AXTitle" is the
// name byte for byte; its frame when both "AXPosition" and "AXSize" read.
// The search does not descend below a matching element.
std::optional<Frame> find_item_frame(const SendElement& element, const std::string& name, int depth);

}  // namespace platform_macos::dock
