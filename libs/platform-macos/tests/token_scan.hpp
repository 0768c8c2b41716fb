#pragma once

// A remote-token scan for tests and benchmarks over the stand-in Mac.

#include <chrono>
#include <cstdint>
#include <set>

#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/enumerate_spaces.hpp"
#include "platform_macos/window_id.hpp"

namespace platform_macos::test {

// Finds windows of a process with the enumeration's element-id scan, without
// its caches and time budget.
inline enumerate::WindowElementMap token_scan(pid_t pid, const std::set<std::uint32_t>& wanted,
                                              std::uint64_t max_element_id = 2048) {
    enumerate::WindowElementMap found;
    if (wanted.empty()) return found;
    cgs::scan_element_ids(pid, 0, std::chrono::nanoseconds::max(), max_element_id + 1,
                          [&](std::uint64_t, cgs::SendElement& element) {
                              const auto number = window_id::window_number(element.get());
                              if (number && wanted.count(*number)) found.emplace(*number, std::move(element));
                              return found.size() >= wanted.size();
                          });
    return found;
}

}  // namespace platform_macos::test
