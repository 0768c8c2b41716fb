/*
 * Searches an accessibility tree depth first for an element with a given title and returns its
 * screen frame.
 */
#include "platform_macos/dock.hpp"

#include "platform_macos/ax.hpp"

namespace platform_macos::dock {

std::optional<Frame> find_item_frame(sys::AXUIElementRef element, const std::string& name, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  if (ax::string_attribute(element, "AXTitle") == name) {
    const auto position = ax::point_attribute(element);
    const auto size = ax::size_attribute(element);
    if (position && size) return Frame{position->x, position->y, size->width, size->height};
    // A match without position or size ends this branch without a look at its children, but the
    // caller still goes on to its siblings.
    return std::nullopt;
  }
  for (const auto& child : ax::element_array_attribute(element, "AXChildren")) {
    if (auto frame = find_item_frame(child.get(), name, depth + 1)) return frame;
  }
  return std::nullopt;
}

}  // namespace platform_macos::dock
