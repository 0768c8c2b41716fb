#pragma once
// The window number behind an accessibility window element, read with the
// private _AXUIElementGetWindow.

#include <cstdint>
#include <optional>

#include "macos_sys/window_server_private.hpp"

namespace platform_macos::window_id {

// The function, or null when the system does not have it (looked up once).
sys::AXUIElementGetWindowFn resolve();

// The element's window number: present only when the function exists,
// succeeds and gives a non-zero number.
std::optional<uint32_t> window_number(sys::AXUIElementRef element);

}  // namespace platform_macos::window_id
