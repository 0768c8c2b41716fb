#pragma once
// The platform layer's caches and histories, in one object. The program
// makes one before its first enumeration; the refresh daemon holds it for as
// long as it runs and hands it, or the parts they use, to the functions that
// need it. Only the private-function slots stay process-wide, as on a Mac.

#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/cgs_spaces.hpp"
#include "platform_macos/daemon_catch_up.hpp"
#include "platform_macos/enumerate_icons.hpp"
#include "platform_macos/enumerate_mru.hpp"
#include "platform_macos/window_cache.hpp"

namespace platform_macos::state {

// Every member has its own lock; no thread holds two at once.
struct PlatformState {
    enumerate::IconCache icon_cache{"icon cache"};
    cgs::CandidateIds candidate_ids{"candidate id cache"};
    window_cache::WindowCache window_cache;
    enumerate::Histories histories;
    daemon::CatchUpProgress catch_up_progress{"catch-up progress"};
    cgs::SpaceKindLog space_kind_log{"space kind log"};
};

}  // namespace platform_macos::state
