#pragma once

#include <array>
#include <cstdint>

#include "platform_macos/activation.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/window_cache.hpp"

namespace platform_macos::cgs {

// The synthetic window-server event record posted to a process: phase 1 is
// the "down" record, phase 2 the "up" record.
using EventRecord = std::array<std::uint8_t, 256>;
EventRecord event_record(std::uint32_t window_number, std::uint8_t phase);

// Brings a window forward, also when it lives on another Space, through the
// window server's process interface; the Space the user came from keeps the
// front application it had. Fails when the target's process serial number
// cannot be had, or when neither the front-process call nor the raise worked.
// A stale element is found again through the caches.
activation::Result focus_window_across_spaces(window_cache::WindowCache& cache, CandidateIds& candidate_ids,
                                              std::int32_t pid, std::uint32_t window_number,
                                              sys::AXUIElementRef window);

}  // namespace platform_macos::cgs
