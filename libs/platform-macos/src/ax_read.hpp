/*
 * Reads a string attribute and the minimized flag from an accessibility element, checking the
 * value's Core Foundation type before each cast.
 */
#pragma once

// Attribute reads of this module; a failed read is an absent value.

#include <optional>
#include <string>

#include "cf_util.hpp"
#include "macos_sys/accessibility.hpp"

namespace platform_macos::ax_read {

inline std::optional<std::string> string_attribute(sys::AXUIElementRef element, const char* attribute) {
    auto name = cf_util::string(attribute);
    sys::CFRef<sys::CFTypeRef> value;
    if (sys::AXUIElementCopyAttributeValue(element, name.get(), value.out()) != sys::kAXErrorSuccess) {
        return std::nullopt;
    }
    // An attribute that exists but holds no string counts as absent too.
    if (!cf_util::is(value.get(), sys::CFStringGetTypeID())) return std::nullopt;
    return cf_util::to_utf8(static_cast<sys::CFStringRef>(value.get()));
}

// An absent result means unknown, not false: a caller that drops the difference treats an
// unreadable window as one that is not minimized.
inline std::optional<bool> minimized(sys::AXUIElementRef element) {
    auto name = cf_util::string("AXMinimized");
    sys::CFRef<sys::CFTypeRef> value;
    if (sys::AXUIElementCopyAttributeValue(element, name.get(), value.out()) != sys::kAXErrorSuccess) {
        return std::nullopt;
    }
    if (!cf_util::is(value.get(), sys::CFBooleanGetTypeID())) return std::nullopt;
    return sys::CFBooleanGetValue(static_cast<sys::CFBooleanRef>(value.get()));
}

}  // namespace platform_macos::ax_read
