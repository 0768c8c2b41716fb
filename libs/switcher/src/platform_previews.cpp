// Deciding the preview of a session: the first rule that applies answers,
// and at most one capture starts, throttled to one per capture interval.

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "applog/log.hpp"
#include "debug_quote.hpp"
#include "macos_sys/core_graphics.hpp"
#include "switcher/platform_previews.hpp"
#include "switcher/window_number.hpp"
#include "switcher/worker.hpp"

namespace switcher::platform {

namespace {

using dto::PreviewState;
using switcher_core::entry::Entry;
using switcher_core::state::Frame;
using worker::PreviewSession;

// Marks the ids of browser-style tab entries, which have no window of their own to capture and so
// are served from thumbnails or passed over.
constexpr std::string_view tab_prefix = "tab::";

void log(const std::string& message) { applog::log_line(message); }

// True while the last capture started less than a capture interval ago; a
// clock that reads earlier than the attempt counts as no time passed.
bool throttled(const PreviewSession& previews, sys::host::Instant now) {
    // With no attempt yet nothing is throttled. The comparison is strict, so an attempt exactly
    // one interval old no longer holds a capture back. Windows and Spaces share last_attempt, so a
    // capture of either kind delays the next of both.
    if (!previews.last_attempt) return false;
    return now < *previews.last_attempt || now - *previews.last_attempt < worker::capture_interval;
}

// A whole-Space preview for a Space entry or a group of windows sharing a Space.
PreviewState resolve_space(const Entry& group, PreviewSession& previews, const worker::WorkerSender& sender,
                           std::uint64_t generation) {
    // A Space is now selected, so a window retry left from an earlier selection must not fire.
    previews.pending.reset();
    const std::string& key = group.id();
    const std::string quoted = debug_quote::quoted(key);
    log("korvel[preview]: space_id=" + quoted + " selected, undrilled -- whole-Space preview");

    std::vector<std::uint32_t> window_ids;
    worker::collect_window_ids(group, window_ids);
    // An empty Space is a finished answer with no tiles rather than an unavailable one, and it
    // needs neither permission nor a capture.
    if (window_ids.empty()) {
        previews.pending_space.reset();
        log("korvel[preview]: space_id=" + quoted + " has no real windows -- empty Space");
        return PreviewState::space_ready({});
    }
    // The cache is asked before the permission, so a preview already taken is still shown if
    // Screen Recording is no longer granted.
    if (auto cached = previews.space_previews.find(key); cached != previews.space_previews.end()) {
        previews.pending_space.reset();
        log("korvel[preview]: space preview ready from cache for space_id=" + quoted);
        return PreviewState::space_ready(cached->second);
    }
    // The two answers below hold nothing back either: a held-back mark left
    // set would retry at once, for ever, while they keep answering the same.
    if (!sys::CGPreflightScreenCaptureAccess()) {
        previews.pending_space.reset();
        log("korvel[preview]: needs Screen Recording permission (space preview)");
        return PreviewState::needs_screen_recording_permission();
    }
    // Matches just this key. A capture running for another Space doesn't stop this one, though its
    // start time still counts for the throttle.
    if (previews.space_capture_in_flight == key) {
        previews.pending_space.reset();
        log("korvel[preview]: space capture already in flight for space_id=" + quoted);
        return PreviewState::unavailable();
    }
    const sys::host::Instant now = sys::host::MonotonicClock::now();
    if (throttled(previews, now)) {
        // The one path that leaves a mark: the key is kept so that the capture can be tried again
        // after the interval.
        previews.pending_space = key;
        log("korvel[preview]: throttled for space preview, scheduling a retry");
        return PreviewState::unavailable();
    }
    previews.last_attempt = now;
    previews.pending_space.reset();
    // Marked before the thread starts, so that a repeated resolve finds the capture under way and
    // doesn't start a second.
    previews.space_capture_in_flight = key;
    // If no thread starts, no message will come to clear the mark, so it is cleared here;
    // otherwise this Space would look in flight from then on. last_attempt stays set, so a failed
    // start also counts towards the throttle.
    if (!spawn_space_preview_capture(sender, std::move(window_ids), key, generation)) {
        previews.space_capture_in_flight.reset();
    }
    // The capture has only begun; its tiles arrive later in a SpacePreviewReady message, and until
    // then there is nothing to show.
    return PreviewState::unavailable();
}

// The deepest selected entry that is not a tab: walking up from the deepest
// row, an application previews the window selected in its preview row.
const Entry* deepest_selection(std::span<const Frame> rows) {
    // Runs from the last row to the first. With a window selected in one row and a tab of it in
    // the row below, the tab is skipped and the window is returned.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const Entry* selected = row->selected_entry();
        if (selected == nullptr || selected->id().starts_with(tab_prefix)) continue;
        return selected;
    }
    return nullptr;
}

PreviewState resolve_window(const std::string& id, PreviewSession& previews, const worker::WorkerSender& sender,
                            std::uint64_t generation, const std::shared_ptr<const TabThumbnails>& tabs) {
    // Holds either a window number to go on with or a final answer for an id that has none.
    const std::variant<std::uint32_t, PreviewState> target = preview_window_of(id);
    if (const auto* answer = std::get_if<PreviewState>(&target)) {
        previews.pending.reset();
        if (std::holds_alternative<PreviewState::Unavailable>(answer->value)) {
            log("korvel[preview]: unavailable (synthetic ax: id, no real CGWindowID resolved)");
        } else {
            log("korvel[preview]: disabled (id " + debug_quote::quoted(id) + " is not a window id at all)");
        }
        return *answer;
    }
    const std::uint32_t window = std::get<std::uint32_t>(target);
    const std::string window_text = std::to_string(window);
    // The same ladder as for Spaces, and the order matters: cache, permission, capture in flight,
    // throttle, and only then a new capture. Each step that answers for good clears the retry
    // mark.
    if (auto cached = previews.previews.find(window); cached != previews.previews.end()) {
        previews.pending.reset();
        log("korvel[preview]: ready from cache for window_id=" + window_text);
        return PreviewState::ready(cached->second);
    }
    // As for Spaces: these answers repeat until something changes, so they
    // must not leave a retry behind.
    if (!sys::CGPreflightScreenCaptureAccess()) {
        previews.pending.reset();
        log("korvel[preview]: needs Screen Recording permission");
        return PreviewState::needs_screen_recording_permission();
    }
    if (previews.capture_in_flight == window) {
        previews.pending.reset();
        log("korvel[preview]: capture already in flight for window_id=" + window_text);
        return PreviewState::unavailable();
    }
    const sys::host::Instant now = sys::host::MonotonicClock::now();
    if (throttled(previews, now)) {
        // Remembers the window for a retry; a later resolve replaces or clears it, so at most one
        // window waits.
        previews.pending = window;
        log("korvel[preview]: throttled for window_id=" + window_text + ", scheduling a retry");
        return PreviewState::unavailable();
    }
    previews.last_attempt = now;
    previews.pending.reset();
    previews.capture_in_flight = window;
    // Undoes the mark when no thread started, because no PreviewCaptured message will follow to do
    // it.
    if (!spawn_preview_capture(sender, generation, window, tabs)) previews.capture_in_flight.reset();
    return PreviewState::unavailable();
}

}  // namespace

// Looks at the current frame alone, not at the deepest visible row. Once the user has gone into a
// Space, the selection there is a window or an application, and the window rules apply. An index
// past the last frame gives null.
const Entry* selected_space_group(const switcher_core::state::SwitcherState& state) {
    const std::span<const Frame> frames = state.frames();
    if (state.current() >= frames.size()) return nullptr;
    const Entry* selected = frames[state.current()].selected_entry();
    if (selected == nullptr) return nullptr;
    const auto* group = selected->as_group();
    return group != nullptr && (group->is_space || group->is_space_group) ? selected : nullptr;
}

// "ax:7" answers unavailable, because it stands for a window whose number isn't known; "42" gives
// window 42; an id that window_number::parse turns down gives disabled. The prefix is tested first
// so that such an id never reaches the parser.
std::variant<std::uint32_t, dto::PreviewState> preview_window_of(std::string_view id) {
    if (id.starts_with("ax:")) return PreviewState::unavailable();
    if (const std::optional<std::uint32_t> number = window_number::parse(id)) return *number;
    return PreviewState::disabled();
}

// Call it with a non-null tabs; no_tab_thumbnails serves when there are none. On return at most
// one of pending and pending_space is set: the Space branch clears the first, the window branch
// the second, and the disabled setting both.
dto::PreviewState resolve_preview(const switcher_core::state::SwitcherState& state, bool show_preview_popover,
                                  worker::PreviewSession& previews, const worker::WorkerSender& sender,
                                  std::uint64_t generation, const std::shared_ptr<const TabThumbnails>& tabs) {
    if (!show_preview_popover) {
        previews.pending.reset();
        previews.pending_space.reset();
        log("korvel[preview]: disabled (setting off)");
        return PreviewState::disabled();
    }

    if (const Entry* space = selected_space_group(state)) return resolve_space(*space, previews, sender, generation);
    const std::span<const Frame> frames = state.frames();
    const Entry* current = state.current() < frames.size() ? frames[state.current()].selected_entry() : nullptr;

    previews.pending_space.reset();
    const std::span<const Frame> rows = state.visible_path();

    // A selected tab is answered from its stored thumbnail, without a capture. If there is none,
    // or it isn't a readable PNG, control falls through and the nearest selected entry above that
    // isn't a tab is previewed instead.
    if (current != nullptr && current->is_leaf() && current->id().starts_with(tab_prefix) && tabs->thumbnail_for_tab) {
        if (std::optional<ImageRef> thumbnail = tabs->thumbnail_for_tab(current->id())) {
            if (std::optional<dto::PreviewDto> preview = tab_preview_to_dto(*thumbnail)) {
                previews.pending.reset();
                return PreviewState::ready(std::move(*preview));
            }
        }
    }

    const Entry* deepest = deepest_selection(rows);
    // Happens when no visible row has a selection, or when tabs are all that is selected.
    if (deepest == nullptr) {
        previews.pending.reset();
        log("korvel[preview]: disabled (no deepest selection at all)");
        return PreviewState::disabled();
    }
    log("korvel[preview]: deepest_id=" + debug_quote::quoted(deepest->id()));
    return resolve_window(deepest->id(), previews, sender, generation, tabs);
}

}  // namespace switcher::platform
