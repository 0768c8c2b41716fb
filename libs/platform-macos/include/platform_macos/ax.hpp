#pragma once
// Typed readers of accessibility attributes, the messaging time-out and the
// conversion of platform strings to UTF-8. No reader reports an error code:
// a failed read is an absent value (or an empty list) and the caller decides.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macos_sys/accessibility.hpp"
#include "macos_sys/core_graphics.hpp"
#include "macos_sys/owned.hpp"

namespace platform_macos::ax {

// Every application element the layer creates gets this messaging time-out.
inline constexpr float kMessagingTimeoutSeconds = 0.25f;

using Element = sys::CFRef<sys::AXUIElementRef>;

// Gives the element the layer's 0.25 s messaging time-out.
void set_messaging_timeout(sys::AXUIElementRef element);

// "AXMinimized"; absent unless the value is a boolean.
std::optional<bool> bool_attribute(sys::AXUIElementRef element);
// "AXSize"; absent unless the value is an accessibility size value.
std::optional<sys::CGSize> size_attribute(sys::AXUIElementRef element);
// "AXPosition"; absent unless the value is an accessibility point value.
std::optional<sys::CGPoint> point_attribute(sys::AXUIElementRef element);
// Absent unless the value is a string; converted with `utf8_from_cf`.
std::optional<std::string> string_attribute(sys::AXUIElementRef element, std::string_view attribute);
// The elements of an array attribute ("AXWindows", "AXChildren"), each
// retained by the list; empty unless the value is an array.
std::vector<Element> element_array_attribute(sys::AXUIElementRef element, std::string_view attribute);

// A platform string made from UTF-8 text (fatal when it cannot be made).
sys::CFRef<sys::CFStringRef> cf_string(std::string_view utf8);
// UTF-8 text of a platform string, converted in 32-byte steps; a unit with
// no UTF-8 form (a lone surrogate) becomes U+FFFD. Always valid UTF-8.
std::string utf8_from_cf(sys::CFStringRef string);

}  // namespace platform_macos::ax
