#pragma once

// How an application is named when the enumeration's own functions are not
// handed in: its bundle identifier (or "pid:" and its process id) and the
// last component of its executable's path.

#include <optional>
#include <string>

#include "macos_sys/owned.hpp"
#include "platform_macos/ax.hpp"
#include "macos_sys/appkit.hpp"

namespace platform_macos::app_fallbacks {

inline std::string identifier(sys::NSRunningApplicationRef app, pid_t pid) {
    if (sys::CFStringRef bundle = sys::NSRunningApplication_bundleIdentifier(app)) return ax::utf8_from_cf(bundle);
    return "pid:" + std::to_string(pid);
}

inline std::optional<std::string> executable_name(sys::NSRunningApplicationRef app) {
    sys::CFURLRef url = sys::NSRunningApplication_executableURL(app);
    if (!url) return std::nullopt;
    auto path = sys::adopt(sys::CFURLCopyFileSystemPath(url, sys::kCFURLPOSIXPathStyle));
    if (!path) return std::nullopt;
    std::string text = ax::utf8_from_cf(path.get());
    const auto slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    if (last.empty()) return std::nullopt;
    return last;
}

}  // namespace platform_macos::app_fallbacks
