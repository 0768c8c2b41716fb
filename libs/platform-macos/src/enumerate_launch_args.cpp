/*
 * Reads another process's command line from the kernel and turns three command-line flags into a
 * launch profile hint. The entry point for a pid fetches the raw argument area, parse_procargs
 * splits it into strings, and launch_profile_hint_from_args picks out the flags. A failed kernel
 * read or a missing profile flag ends in nullopt. The parsing steps take plain data, so they can
 * run without a live process.
 */
#include "platform_macos/enumerate_launch_args.hpp"

#include <algorithm>
#include <cstring>

#include "macos_sys/kernel.hpp"
#include "switcher_core/text.hpp"

namespace platform_macos::enumerate {

namespace {

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::string_view(s).substr(0, prefix.size()) == prefix;
}

// The text after the prefix in the first argument that starts with it.
std::optional<std::string> first_value(const std::vector<std::string>& args, std::string_view prefix) {
  for (const auto& a : args) {
    if (starts_with(a, prefix)) return a.substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace

// The area holds a 4-byte count, the executable path, zero padding, then zero-terminated
// arguments. With count 2 and "/a\0\0\0x\0-y\0" after it, pos goes from 4 to 6 past the path and
// to 9 past the padding, and the result is "x", "-y".
std::vector<std::string> parse_procargs(std::span<const std::uint8_t> area) {
  std::vector<std::string> args;
  if (area.size() < 4) return args;
  std::int32_t argc = 0;
  std::memcpy(&argc, area.data(), sizeof argc);
  // A negative count would become a huge size_t in the loop's cast below.
  if (argc < 1) return args;

  std::size_t pos = 4;
  // The executable path, then the zero bytes that pad it.
  while (pos < area.size() && area[pos] != 0) ++pos;
  while (pos < area.size() && area[pos] == 0) ++pos;

  // The count is only an upper bound: the loop is bounded by the data.
  while (args.size() < static_cast<std::size_t>(argc) && pos < area.size()) {
    const auto* begin = area.data() + pos;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, 0, area.size() - pos));
    if (end == nullptr) break;  // truncated: the last string has no terminator
    args.push_back(switcher_core::text::sanitize_utf8(std::string_view(reinterpret_cast<const char*>(begin),
                                               static_cast<std::size_t>(end - begin))));
    pos += static_cast<std::size_t>(end - begin) + 1;
  }
  return args;
}

// "+9222" gives 9222; "", "+", "80a" and "65536" give nullopt.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next multiplication and
    // cannot overflow 32 bits.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<switcher_core::raw::LaunchProfileHint> launch_profile_hint_from_args(
    const std::vector<std::string>& args) {
  auto profile = first_value(args, "--profile-directory=");
  // The profile flag is required: without a non-empty value the other two flags are not looked at.
  if (!profile || profile->empty()) return std::nullopt;
  switcher_core::raw::LaunchProfileHint hint;
  hint.profile_directory = std::move(*profile);
  if (auto dir = first_value(args, "--user-data-dir="); dir && !dir->empty()) {
    hint.user_data_dir = std::move(*dir);
  }
  if (auto port = first_value(args, "--remote-debugging-port=")) {
    hint.remote_debugging_port = parse_port(*port);
  }
  return hint;
}

std::optional<switcher_core::raw::LaunchProfileHint> launch_profile_hint_from_procargs(
    std::span<const std::uint8_t> area) {
  return launch_profile_hint_from_args(parse_procargs(area));
}

std::optional<switcher_core::raw::LaunchProfileHint> launch_profile_hint_for_pid(pid_t pid) {
  int name[3] = {sys::CTL_KERN, sys::KERN_PROCARGS2, pid};
  std::size_t size = 0;
  // The first call asks for the size alone; the second fills the buffer and reports in got how
  // much it wrote.
  if (sys::sysctl(name, 3, nullptr, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
  if (size > kMaxProcargsBytes) return std::nullopt;
  std::vector<std::uint8_t> area(size);
  std::size_t got = area.size();
  if (sys::sysctl(name, 3, area.data(), &got, nullptr, 0) != 0) return std::nullopt;
  area.resize(std::min(got, area.size()));  // never past what was allocated
  if (area.size() < 4) return std::nullopt;
  return launch_profile_hint_from_procargs(area);
}

}  // namespace platform_macos::enumerate
