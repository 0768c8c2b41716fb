#pragma once
// The background scan for windows on other Spaces: one application and at
// most 250 ms per step, resuming where the previous step of that application
// stopped.

#include <cstdint>
#include <unordered_map>

#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/sync.hpp"
#include "platform_macos/window_cache.hpp"

namespace platform_macos::daemon {

// Process id -> the next element id its scan starts at, under the lock
// "catch-up progress".
using CatchUpProgress = sync::Mutex<std::unordered_map<std::int32_t, std::uint64_t>>;

std::uint64_t catch_up_progress(CatchUpProgress& progress, std::int32_t pid);
void set_catch_up_progress(CatchUpProgress& progress, std::int32_t pid, std::uint64_t next_id);

// One step: the next regular application after `counter`'s; what it finds
// goes to the element and candidate-id caches.
void run_background_catch_up_tick(CatchUpProgress& progress, window_cache::WindowCache& cache,
                                  cgs::CandidateIds& candidate_ids, std::uint64_t& counter);

}  // namespace platform_macos::daemon
