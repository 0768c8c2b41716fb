/*
 * Brings one window to the front even when it lives on another Space, by a sequence of
 * window-server calls followed by an accessibility raise. It first records the current Space, the
 * window's Spaces and the front application, then makes the target process frontmost, posts two
 * event records for the window and raises it. After a cross-Space move it sets the earlier front
 * application again on the Space that was left. Each step logs its result, and private functions
 * that cannot be resolved are skipped, except the process lookup, without which the sequence
 * stops.
 */
#include "platform_macos/cgs_activation.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cf_util.hpp"
#include "log_text.hpp"
#include "macos_sys/accessibility.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/objc.hpp"
#include "macos_sys/owned.hpp"
#include "macos_sys/window_server_private.hpp"
#include "platform_macos/ax.hpp"
#include "platform_macos/cgs.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/cgs_spaces.hpp"

namespace platform_macos::cgs {

namespace {

constexpr std::uint32_t kFrontProcessOptions = 0x200;
constexpr int kSpaceMaskAll = 7;

void log_line(const std::string& text) { log_text::emit("korvel[cgs-activation]: " + text); }

// Prints 5 as Some(5) and an empty value as None, so the log can tell a call that was not made
// from one that returned 0.
template <class T>
std::string optional_text(const std::optional<T>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

std::string list_text(const std::vector<std::uint64_t>& values) {
    return log_text::bracketed(values, [](std::uint64_t v) { return std::to_string(v); });
}

// Empty both when the function cannot be resolved and when it returns a non-zero status.
std::optional<sys::ProcessSerialNumber> process_for_pid(std::int32_t pid) {
    auto get = resolve_get_process_for_pid();
    if (!get) return std::nullopt;
    sys::ProcessSerialNumber psn{};
    if (get(pid, &psn) != 0) return std::nullopt;
    return psn;
}

// The Spaces that hold this one window, as the window server lists them.
std::vector<std::uint64_t> spaces_of_window(sys::CGSConnectionID cid, std::uint32_t window_number) {
    std::vector<std::uint64_t> spaces;
    auto copy = resolve_copy_spaces_for_windows();
    if (!copy) return spaces;
    auto windows = cf_util::int64_array(std::vector<std::uint32_t>{window_number});
    auto result = sys::adopt(copy(cid, kSpaceMaskAll, windows.get()));
    // A null answer reads as an empty list and entries that are not integers are dropped, so an
    // empty result can mean unknown as well as none.
    for (sys::CFTypeRef item : cf_util::array_items(result.get())) {
        if (auto space = cf_util::int64_value(item)) spaces.push_back(static_cast<std::uint64_t>(*space));
    }
    return spaces;
}

std::optional<std::int32_t> frontmost_pid() {
    auto app = sys::NSWorkspace_frontmostApplication();
    if (!app) return std::nullopt;
    return sys::NSRunningApplication_processIdentifier(app);
}

sys::AXError perform_raise(sys::AXUIElementRef element) {
    return sys::AXUIElementPerformAction(element, ax::cf_string("AXRaise").get());
}

}  // namespace

// Fills a zeroed record at fixed byte offsets; `phase` is 1 for the down record and 2 for the up
// record. Numbers are stored lowest byte first, whatever the host's order: window 0x01020304
// becomes 04 03 02 01 at 0x3C to 0x3F.
EventRecord event_record(std::uint32_t window_number, std::uint8_t phase) {
    EventRecord record{};
    record[0x04] = 0xF8;
    record[0x08] = phase;
    const double minus_one = -1.0;
    std::uint64_t bits = 0;
    // Copying the bytes gives the double's bit pattern, 0xBFF0000000000000, without an invalid
    // pointer cast. Both eight-byte fields thus end in F0 BF after six zero bytes.
    std::memcpy(&bits, &minus_one, sizeof bits);
    for (std::size_t i = 0; i < 8; ++i) {
        record[0x20 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        record[0x28 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    record[0x3A] = 0x10;
    for (std::size_t i = 0; i < 4; ++i) record[0x3C + i] = static_cast<std::uint8_t>(window_number >> (8 * i));
    return record;
}

activation::Result focus_window_across_spaces(window_cache::WindowCache& cache, CandidateIds& candidate_ids,
                                              std::int32_t pid, std::uint32_t window_number,
                                              sys::AXUIElementRef window) {
    sys::AutoreleasePool pool;

    // Where the user is, and where the window lives.
    std::optional<sys::CGSConnectionID> cid;
    std::optional<std::uint64_t> origin_space;
    std::vector<std::uint64_t> target_spaces;
    if ((cid = main_connection_id())) {
        // Read before anything is changed: the calls below can switch the Space, and the origin
        // could not be learnt afterwards.
        origin_space = all_space_ids_and_current(*cid).current;
        target_spaces = spaces_of_window(*cid, window_number);
    }

    // Only a cross-Space focus needs the origin's front process restored.
    const bool cross_space =
        !target_spaces.empty() && origin_space &&
        std::find(target_spaces.begin(), target_spaces.end(), *origin_space) == target_spaces.end();
    // With origin 3, target Spaces {5} make a cross-Space focus, while {3, 5} do not, as the
    // window is already on the current Space. An unknown origin or an empty target list counts as
    // not crossing, so nothing is restored later.
    std::optional<std::int32_t> origin_front_pid;
    if (cross_space) {
        // This process is left out, so that it is not itself put back as the front application.
        if (auto front = frontmost_pid(); front && *front != sys::NSProcessInfo_processIdentifier()) {
            origin_front_pid = *front;
        }
    }

    log_line("pid=" + std::to_string(pid) + " wid=" + std::to_string(window_number) +
             " cid=" + optional_text(cid) + " origin_space=" + optional_text(origin_space) +
             " target_spaces=" + list_text(target_spaces) +
             " cross_space=" + (cross_space ? "true" : "false") +
             " origin_front_pid=" + optional_text(origin_front_pid));

    // The window-server calls below address the process by its serial number. Stopping here leaves
    // the front application and the Space as they were.
    auto psn = process_for_pid(pid);
    if (!psn) {
        log_line("GetProcessForPID failed for pid=" + std::to_string(pid) + ", aborting");
        return error::PlatformError::activation_failed();
    }
    log_line("psn=(" + std::to_string(psn->highLongOfPSN) + ", " +
             std::to_string(psn->lowLongOfPSN) + ")");

    std::optional<std::int32_t> front_status;
    // If the function is not available the status stays empty, which the final test counts as a
    // failure, like a non-zero one.
    if (auto set_front = resolve_set_front_process_with_options()) {
        front_status = set_front(&*psn, window_number, kFrontProcessOptions);
    }
    log_line("_SLPSSetFrontProcessWithOptions -> " + optional_text(front_status));

    // The window server's own down and up records for the window.
    std::optional<std::int32_t> down;
    std::optional<std::int32_t> up;
    if (auto post = resolve_post_event_record_to()) {
        // The down record must go before the up record. Their results are only logged and do not
        // affect the outcome.
        auto first = event_record(window_number, 1);
        down = post(&*psn, first.data());
        auto second = event_record(window_number, 2);
        up = post(&*psn, second.data());
    }
    log_line("SLPSPostEventRecordTo down=" + optional_text(down) + " up=" + optional_text(up));

    // A stale element is looked up again by its window number.
    sys::AXError raised = perform_raise(window);
    if (raised != sys::kAXErrorSuccess) {
        // Any raise error leads here, not just that of a stale element. The second raise's result
        // replaces the first; if no element is found, the error becomes kAXErrorInvalidUIElement.
        if (auto fresh = window_by_remote_token(cache, candidate_ids, pid, window_number)) {
            raised = perform_raise(fresh->get());
        } else {
            raised = sys::kAXErrorInvalidUIElement;
        }
    }
    log_line(std::string("AXRaise -> ") +
             (raised == sys::kAXErrorSuccess ? "Ok(())" : "Err(" + std::to_string(raised) + ")"));

    // The Space the user came from keeps the application that was in front there.
    if (cross_space && origin_front_pid && cid && origin_space) {
        // The target application was already in front on the origin Space, so there is no other
        // one to put back.
        if (*origin_front_pid == pid) {
            log_line("origin front pid == target pid, skipping origin-space restore");
        } else if (auto origin_psn = process_for_pid(*origin_front_pid)) {
            if (auto set_space_front = resolve_space_set_front_psn()) {
                // The status is only logged: a failed restore does not turn a successful focus
                // into an error.
                const auto status = set_space_front(*cid, *origin_space, *origin_psn);
                log_line("SLSSpaceSetFrontPSN(origin_space=" + std::to_string(*origin_space) +
                         ", origin_pid=" + std::to_string(*origin_front_pid) +
                         ") -> " + std::to_string(status));
            }
        }
    } else {
        log_line("not cross-space (or couldn't determine origin), skipping origin-space restore");
    }

    std::optional<std::uint64_t> current_after;
    if (cid) current_after = all_space_ids_and_current(*cid).current;
    log_line("current space after sequence = " + optional_text(current_after));

    // Nothing came forward: neither the front-process call nor the raise worked.
    if (front_status != 0 && raised != sys::kAXErrorSuccess) return error::PlatformError::activation_failed();
    // One working step is enough: a raise that succeeds makes up for a missing or failed
    // front-process call, and the other way round.
    return error::Status::success();
}

}  // namespace platform_macos::cgs
