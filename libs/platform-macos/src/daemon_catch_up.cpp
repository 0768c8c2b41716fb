/*
 * Each tick takes one regular application in turn and probes a bounded range of accessibility
 * element ids in it. Elements that have a window number and a window subrole go into both the
 * candidate ids and the window cache. A map from pid to next id carries the position from one turn
 * of an application to its next. That map is locked separately for the read before the scan and
 * the write after it, so it stays free while the scan runs.
 */
#include "platform_macos/daemon_catch_up.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "log_text.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/objc.hpp"
#include "platform_macos/cgs.hpp"
#include "platform_macos/enumerate.hpp"

namespace platform_macos::daemon {

namespace {

using namespace std::chrono_literals;

constexpr auto kStepBudget = 250ms;
constexpr std::uint64_t kProgressWrap = 20'000'000;
// Ends a step even when the clock does not move (a stand-in without call costs).
constexpr std::uint64_t kMaxIdsPerStep = std::uint64_t{1} << 18;

// Passing false for the launched check keeps applications that are still starting in the list. A
// null application array counts as empty.
std::vector<std::int32_t> regular_app_pids() {
    sys::AutoreleasePool pool;
    std::vector<std::int32_t> pids;
    const pid_t own = sys::NSProcessInfo_processIdentifier();
    sys::CFArrayRef apps = sys::NSWorkspace_runningApplications();
    const sys::CFIndex count = apps ? sys::CFArrayGetCount(apps) : 0;
    for (sys::CFIndex i = 0; i < count; ++i) {
        auto app = static_cast<sys::NSRunningApplicationRef>(sys::CFArrayGetValueAtIndex(apps, i));
        if (auto pid = enumerate::regular_app_pid(app, own, false)) pids.push_back(*pid);
    }
    return pids;
}

}  // namespace

std::uint64_t catch_up_progress(CatchUpProgress& progress, std::int32_t pid) {
    auto map = progress.lock();
    auto found = map->find(pid);
    return found == map->end() ? 0 : found->second;
}

void set_catch_up_progress(CatchUpProgress& progress, std::int32_t pid, std::uint64_t next_id) {
    (*progress.lock())[pid] = next_id;
}

void run_background_catch_up_tick(CatchUpProgress& progress, window_cache::WindowCache& cache,
                                  cgs::CandidateIds& candidate_ids, std::uint64_t& counter) {
    const auto pids = regular_app_pids();
    if (pids.empty()) return;
    // The counter walks the list round robin: with three pids, counter values 3, 4 and 5 pick
    // indexes 0, 1 and 2. The return above keeps the modulo from dividing by zero.
    const std::int32_t pid = pids[counter % pids.size()];
    counter += 1;

    std::uint64_t discovered = 0;
    if (cgs::resolve_ax_ui_element_create_with_remote_token()) {
        const std::uint64_t first = catch_up_progress(progress, pid);
        const std::uint64_t scanned = cgs::scan_element_ids(
            pid, first, kStepBudget, kMaxIdsPerStep, [&](std::uint64_t element_id, cgs::SendElement& element) {
                const auto number = cgs::element_window_number(element);
                if (number && cgs::has_window_subrole(element)) {
                    const bool was_absent = cgs::record_candidate_id(candidate_ids, pid, *number, element_id);
                    cache.remember(pid, *number, element);
                    if (was_absent) discovered += 1;
                }
                return false;
            });
        // The next turn resumes behind the ids scanned now, wrapping at the limit: a first id of
        // 19,999,000 with 5,000 scanned stores 4,000.
        set_catch_up_progress(progress, pid, (first + scanned) % kProgressWrap);
    }
    log_text::emit("korvel[catch-up]: pid=" + std::to_string(pid) + " discovered=" + std::to_string(discovered));
}

}  // namespace platform_macos::daemon
