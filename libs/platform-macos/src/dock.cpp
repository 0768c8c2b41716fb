#include "platform_macos/dock.hpp"

#include "seam_glue.hpp"

namespace platform_macos::dock {

std::optional<Frame> find_item_frame(const SendElement& element, const std::string& name, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  if (glue::title(element) == name) {
    const auto position = glue::position(element);
    const auto size = glue::size(element);
    if (position && size) return Frame{position->first, position->second, size->first, size->second};
    return std::nullopt;
  }
  for (const auto& child : glue::children(element)) {
    if (auto frame = find_item_frame(child, name, depth + 1)) return frame;
  }
  return std::nullopt;
}

}  // namespace platform_macos::dock
