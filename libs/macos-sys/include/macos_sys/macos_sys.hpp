#pragma once
// Everything the platform layer calls of the operating system.

#include "macos_sys/accessibility.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/clock.hpp"
#include "macos_sys/core_foundation.hpp"
#include "macos_sys/core_graphics.hpp"
#include "macos_sys/dispatch.hpp"
#include "macos_sys/iokit.hpp"
#include "macos_sys/owned.hpp"
#include "macos_sys/posix.hpp"
#include "macos_sys/threads.hpp"
#include "macos_sys/window_server_private.hpp"
