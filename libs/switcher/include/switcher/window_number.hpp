#pragma once
// Entry ids that name a window-server window.

#include <cstdint>
#include <optional>
#include <string_view>

namespace switcher::window_number {

// The window number an id stands for: one optional "+", then decimal digits
// whose value fits in 32 bits. "ax:" ids, bundle ids, a minus sign, a lone
// "+" and larger numbers give none.
std::optional<std::uint32_t> parse(std::string_view id);

}  // namespace switcher::window_number
