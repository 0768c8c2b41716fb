#pragma once
// Every framework call the platform layer makes of the operating system.
// The host services (clock, threads, main queue, child processes) are apart,
// under macos_sys/host/.

#include "macos_sys/accessibility.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/appkit_windows.hpp"
#include "macos_sys/core_foundation.hpp"
#include "macos_sys/core_graphics.hpp"
#include "macos_sys/iokit.hpp"
#include "macos_sys/kernel.hpp"
#include "macos_sys/objc.hpp"
#include "macos_sys/owned.hpp"
#include "macos_sys/window_server_private.hpp"
