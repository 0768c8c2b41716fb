// Launch arguments of other processes: any byte string must parse without a
// crash, and whatever comes out must be valid UTF-8.
#include "platform_macos/enumerate_launch_args.hpp"
#include "switcher_core/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> area(data, size);
  const auto args = platform_macos::enumerate::parse_procargs(area);
  for (const auto& a : args) {
    if (switcher_core::text::sanitize_utf8(a) != a) std::abort();
  }
  const auto hint = platform_macos::enumerate::launch_profile_hint_from_args(args);
  if (hint && hint->profile_directory.empty()) std::abort();
  return 0;
}
