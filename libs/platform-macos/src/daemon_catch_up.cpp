// Background scan that discovers accessibility elements of windows on other
// Spaces: one application and at most 250 ms per step, resuming where the
// previous step of that application stopped.
#include <unordered_map>

#include "log_text.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/clock.hpp"
#include "macos_sys/dispatch.hpp"
#include "platform_macos/cgs.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/daemon.hpp"
#include "platform_macos/window_cache.hpp"

namespace platform_macos::daemon {

namespace {

using namespace std::chrono_literals;

constexpr auto kStepBudget = 250ms;
constexpr std::uint64_t kBatch = 256;
constexpr std::uint64_t kProgressWrap = 20'000'000;
// Ends a step even when the clock does not move (a stand-in without call costs).
constexpr std::uint64_t kMaxIdsPerStep = std::uint64_t{1} << 18;

using ProgressMap = std::unordered_map<std::int32_t, std::uint64_t>;

sync::Mutex<ProgressMap>& progress() {
    static auto* map = new sync::Mutex<ProgressMap>("catch-up progress");
    return *map;
}

std::vector<std::int32_t> regular_app_pids() {
    sys::AutoreleasePool pool;
    std::vector<std::int32_t> pids;
    const pid_t own = sys::NSProcessInfo_processIdentifier();
    sys::CFArrayRef apps = sys::NSWorkspace_runningApplications();
    const sys::CFIndex count = apps ? sys::CFArrayGetCount(apps) : 0;
    for (sys::CFIndex i = 0; i < count; ++i) {
        auto app = static_cast<sys::NSRunningApplicationRef>(sys::CFArrayGetValueAtIndex(apps, i));
        if (sys::NSRunningApplication_activationPolicy(app) != sys::NSApplicationActivationPolicyRegular) continue;
        if (sys::NSRunningApplication_isTerminated(app)) continue;
        const pid_t pid = sys::NSRunningApplication_processIdentifier(app);
        if (pid < 0 || pid == own) continue;
        pids.push_back(pid);
    }
    return pids;
}

// Scans upward from `first`; returns (ids scanned, windows newly discovered).
std::pair<std::uint64_t, std::uint64_t> scan(std::int32_t pid, std::uint64_t first) {
    const auto started = sys::MonotonicClock::now();
    std::uint64_t scanned = 0;
    std::uint64_t discovered = 0;
    for (;;) {
        sys::AutoreleasePool pool;
        for (std::uint64_t i = 0; i < kBatch; ++i) {
            const std::uint64_t element_id = first + scanned;
            scanned += 1;
            if (auto element = cgs::create_element_with_remote_token(pid, element_id)) {
                const auto number = cgs::element_window_number(*element);
                if (number && cgs::has_window_subrole(*element)) {
                    const bool was_absent = cgs::record_candidate_id(pid, *number, element_id);
                    window_cache::remember(pid, *number, *element);
                    if (was_absent) discovered += 1;
                }
            }
            if (sys::MonotonicClock::now() - started >= kStepBudget || scanned >= kMaxIdsPerStep) {
                return {scanned, discovered};
            }
        }
    }
}

}  // namespace

std::uint64_t catch_up_progress(std::int32_t pid) {
    auto map = progress().lock();
    auto found = map->find(pid);
    return found == map->end() ? 0 : found->second;
}

void set_catch_up_progress(std::int32_t pid, std::uint64_t next_id) {
    (*progress().lock())[pid] = next_id;
}

void clear_catch_up_progress() { progress().lock()->clear(); }

void run_background_catch_up_tick(std::uint64_t& counter) {
    const auto pids = regular_app_pids();
    if (pids.empty()) return;
    const std::int32_t pid = pids[counter % pids.size()];
    counter += 1;

    std::uint64_t discovered = 0;
    if (cgs::resolve_ax_ui_element_create_with_remote_token()) {
        const std::uint64_t first = catch_up_progress(pid);
        const auto [scanned, found] = scan(pid, first);
        discovered = found;
        set_catch_up_progress(pid, (first + scanned) % kProgressWrap);
    }
    log_text::emit("korvel[catch-up]: pid=" + std::to_string(pid) +
                     " discovered=" + std::to_string(discovered));
}

}  // namespace platform_macos::daemon
