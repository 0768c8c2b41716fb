#pragma once

#include <cstdint>

#include "macos_sys/accessibility.hpp"
#include "platform_macos/error.hpp"

namespace platform_macos::activation {

// Success, or why the target could not be brought forward.
using Result = error::Status;

// Activates the running application, ignoring other applications.
Result activate_app(std::int32_t pid);

// Activates the application, raises the window and makes it the focused
// window. The application's error wins over a failed raise.
Result activate_window(std::int32_t pid, sys::AXUIElementRef window);

}  // namespace platform_macos::activation
