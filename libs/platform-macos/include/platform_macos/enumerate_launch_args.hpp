#pragma once
// Launch arguments of other processes, as the kernel's KERN_PROCARGS2 area
// gives them. The bytes come from another process, so nothing in them is
// trusted: counts and terminators are checked against the buffer's end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "switcher_core/raw.hpp"

namespace platform_macos::enumerate {

// The arguments of a KERN_PROCARGS2 area: a native-order 32-bit count, the
// executable path, its zero padding, then zero-terminated strings. Stops at
// the count or at the end of the data; a string without its terminator is a
// truncated read and is dropped. Ill-formed UTF-8 becomes U+FFFD. Fewer than 4 bytes or a count below 1 give
// no arguments.
std::vector<std::string> parse_procargs(std::span<const std::uint8_t> area);

// "+"? digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The browser profile hint of a process from its argument list.
std::optional<switcher_core::raw::LaunchProfileHint> launch_profile_hint_from_args(
    const std::vector<std::string>& args);

// parse_procargs followed by launch_profile_hint_from_args.
std::optional<switcher_core::raw::LaunchProfileHint> launch_profile_hint_from_procargs(
    std::span<const std::uint8_t> area);

// The browser profile hint from the launch arguments of a process.
std::optional<switcher_core::raw::LaunchProfileHint> launch_profile_hint_for_pid(pid_t pid);
// The most the process-argument area may hold before it is not read at all.
inline constexpr std::size_t kMaxProcargsBytes = 4u << 20;

}  // namespace platform_macos::enumerate
