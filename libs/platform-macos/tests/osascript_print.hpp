#pragma once
// Readable failure messages for run results.

#include <ostream>

#include "platform_macos/browser_tabs.hpp"

namespace platform_macos::browser_tabs {

inline void PrintTo(const OsascriptError& e, std::ostream* os) {
    const char* kinds[] = {"PermissionDenied", "TimedOut", "Failed"};
    *os << kinds[static_cast<int>(e.kind)] << "(\"" << e.message << "\")";
}

}  // namespace platform_macos::browser_tabs
