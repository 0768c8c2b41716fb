/*
 * Extracts browser profile settings from the raw argument area of a process. parse_procargs splits
 * the area into strings, repairing each with utf8_lossy, and launch_profile_hint_from_args then
 * searches them for three options. Malformed data yields fewer or no arguments, and without a
 * profile directory there is no hint.
 */
#include "platform_macos/launch_args.hpp"

#include <cstring>

namespace platform_macos::enumerate {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of s, or the length of
// its maximal ill-formed subpart as a negative number (at least -1).
int sequence_length(std::string_view s) {
  // The view must not be empty; the loop in utf8_lossy ensures that.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  int need = 0;
  // These bounds apply to the second byte only. Narrowing them below rejects overlong forms after
  // E0 and F0, and values above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  int i = 1;
  for (; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    // The offending byte is not counted, so it is examined again as a possible start: E2 82 41
    // returns -2, which becomes one replacement character followed by A.
    if (b < l || b > h) return -i;
  }
  return need + 1;
}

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

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first estimate, since one bad byte grows into a three-byte replacement.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const int n = sequence_length(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(n)));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

std::vector<std::string> parse_procargs(std::span<const std::uint8_t> area) {
  std::vector<std::string> args;
  if (area.size() < 4) return args;
  std::int32_t argc = 0;
  // Copied rather than cast, because the area need not be aligned for a 32-bit integer.
  std::memcpy(&argc, area.data(), sizeof argc);
  // This also keeps a negative count from turning into a huge limit in the cast below.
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
    args.push_back(utf8_lossy(std::string_view(reinterpret_cast<const char*>(begin),
                                               static_cast<std::size_t>(end - begin))));
    // Steps over the terminator. Two zero bytes in a row therefore give an empty argument, which
    // counts towards argc.
    pos += static_cast<std::size_t>(end - begin) + 1;
  }
  return args;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit rules out overflow: the value never exceeds 65535 * 10 + 9 before
    // it is refused.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<switcher_core::raw::LaunchProfileHint> launch_profile_hint_from_args(
    const std::vector<std::string>& args) {
  // The prefix includes the equals sign, so a value passed as a separate argument is not found.
  // The first match decides, even if it is empty.
  auto profile = first_value(args, "--profile-directory=");
  if (!profile || profile->empty()) return std::nullopt;
  switcher_core::raw::LaunchProfileHint hint;
  hint.profile_directory = std::move(*profile);
  if (auto dir = first_value(args, "--user-data-dir="); dir && !dir->empty()) {
    hint.user_data_dir = std::move(*dir);
  }
  if (auto port = first_value(args, "--remote-debugging-port=")) {
    // An invalid port leaves this field unset without discarding the rest of the hint.
    hint.remote_debugging_port = parse_port(*port);
  }
  return hint;
}

std::optional<switcher_core::raw::LaunchProfileHint> launch_profile_hint_from_procargs(
    std::span<const std::uint8_t> area) {
  return launch_profile_hint_from_args(parse_procargs(area));
}

}  // namespace platform_macos::enumerate
