/*
 * Asks an accessibility element for its window number through a private function looked up by
 * name, and gives nullopt when the function, the element or a nonzero number is missing.
 */
#include "platform_macos/window_id.hpp"

#include "platform_macos/cgs.hpp"

namespace platform_macos::window_id {

sys::AXUIElementGetWindowFn resolve() {
    static cgs::Slot<sys::AXUIElementGetWindowFn> slot("_AXUIElementGetWindow");
    return slot.get();
}

std::optional<uint32_t> window_number(sys::AXUIElementRef element) {
    auto get_window = resolve();
    if (!get_window || !element) return std::nullopt;
    uint32_t number = 0;
    if (get_window(element, &number) != sys::kAXErrorSuccess || number == 0) return std::nullopt;
    return number;
}

}  // namespace platform_macos::window_id
