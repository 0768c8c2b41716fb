#pragma once
// What travels to the switch worker: the commands of a switch session, the
// results of the work it started on other threads, and the debug-snapshot
// request; with the session generation and the worker's preview bookkeeping,
// which the capture, listing and overlay code share with it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "macos_sys/host/clock.hpp"
#include "platform_macos/channel.hpp"
#include "switcher/dto.hpp"
#include "switcher_core/image_ref.hpp"
#include "switcher_core/lane.hpp"
#include "switcher_core/tabs.hpp"

namespace switcher::worker {

using switcher_core::lane::LaneTarget;

// The commands of a switch session, in their fixed order (the gesture
// callback maps its events onto this order).
enum class CommandKind : std::uint8_t {
    Show,
    ShowLane,
    JumpToLane,
    Next,
    Prev,
    NextIncludingPinned,
    PrevIncludingPinned,
    Expand,
    Collapse,
    SelectAt,
    ActivateAt,
    SearchInput,
    SearchBackspace,
    Dismiss,
    Cancel,
};

inline constexpr std::size_t command_kind_count = 15;

// "Show", "ShowLane", ...
std::string_view command_name(CommandKind kind);

struct SwitcherCommand {
    CommandKind kind = CommandKind::Show;
    // ShowLane and JumpToLane.
    LaneTarget lane = LaneTarget::AppRow;
    // SelectAt and ActivateAt: a row of the session (0 is the top row) and a position in it.
    std::size_t depth = 0;
    std::size_t index = 0;
    // SearchInput.
    char32_t character = 0;
    // Sent by the keyboard tap for its own keys: a close it sent needs no
    // word back, the tap already knows its session ended.
    bool from_tap = false;

    // A command without payload.
    static SwitcherCommand of(CommandKind kind) { return SwitcherCommand{kind}; }
    static SwitcherCommand show_lane(LaneTarget lane) { return {CommandKind::ShowLane, lane}; }
    static SwitcherCommand jump_to_lane(LaneTarget lane) { return {CommandKind::JumpToLane, lane}; }
    static SwitcherCommand select_at(std::size_t depth, std::size_t index) {
        return {CommandKind::SelectAt, LaneTarget::AppRow, depth, index};
    }
    static SwitcherCommand activate_at(std::size_t depth, std::size_t index) {
        return {CommandKind::ActivateAt, LaneTarget::AppRow, depth, index};
    }
    static SwitcherCommand search_input(char32_t c) { return {CommandKind::SearchInput, LaneTarget::AppRow, 0, 0, c}; }

    friend bool operator==(const SwitcherCommand&, const SwitcherCommand&) = default;
};

// A window preview capture finished; no preview when it gave no image.
struct PreviewCaptured {
    std::uint64_t generation = 0;
    std::uint32_t window_id = 0;
    std::optional<dto::PreviewDto> preview;
};

// An icon thumbnail for an entry id.
struct IconCaptured {
    std::uint64_t generation = 0;
    std::string id;
    switcher_core::image_ref::ImageRef image;
};

// The capture thread of an icon could not be started: the id is no longer in
// flight, and a later snapshot that still misses its icon asks again.
struct IconThreadNotStarted {
    std::uint64_t generation = 0;
    std::string id;
};

// A whole-Space preview.
struct SpacePreviewReady {
    std::uint64_t generation = 0;
    std::string space_id;
    std::vector<dto::SpaceTileDto> tiles;
};

// The answer goes back on `reply`; nobody waiting drops it.
struct DebugSnapshotRequest {
    platform_macos::channel::Sender<dto::DebugSnapshotDto> reply;
};

// A finished browser tab listing.
struct BrowserTabsReady {
    std::uint64_t generation = 0;
    switcher_core::tabs::TabListing listing;
};

// Favicons arrived: the cached listing is applied again.
struct TabVisualsReady {
    std::uint64_t generation = 0;
};

// The overlay page started listening for snapshots. A page that loads (or
// reloads) while a session is open missed that session's snapshots, and the
// icons they carried once, so the open session is sent again whole.
struct PageListening {};

using WorkerMessage = std::variant<SwitcherCommand, PreviewCaptured, IconCaptured, SpacePreviewReady,
                                   DebugSnapshotRequest, BrowserTabsReady, TabVisualsReady, PageListening,
                                   IconThreadNotStarted>;

// Unbounded, many senders, the worker its only receiver; a send never blocks
// and fails only once the worker is gone. Session commands (keys, page
// clicks) are served before the results of background work still waiting,
// so a key press never queues behind a burst of icon captures; commands keep
// their order among themselves, and so do results.
using WorkerSender = platform_macos::channel::Sender<WorkerMessage>;
using WorkerReceiver = platform_macos::channel::Receiver<WorkerMessage>;
inline std::pair<WorkerSender, WorkerReceiver> worker_channel() {
    return platform_macos::channel::make_channel<WorkerMessage>(
        [](const WorkerMessage& m) { return std::holds_alternative<SwitcherCommand>(m); });
}

// The session generation: raised by the worker alone when a session opens or
// closes; everything started for a session carries the value it started
// under, and a result whose value is no longer current is stale.
using Generation = std::shared_ptr<std::atomic<std::uint64_t>>;
inline Generation make_generation() {
    return std::make_shared<std::atomic<std::uint64_t>>(0);
}

// The worker's preview bookkeeping for one session; fresh (empty) at every
// open and close.
struct PreviewSession {
    // A window whose capture the throttle held back.
    std::optional<std::uint32_t> pending;
    // The Space key of a whole-Space capture held back.
    std::optional<std::string> pending_space;
    std::optional<std::uint32_t> capture_in_flight;
    std::optional<std::string> space_capture_in_flight;
    // When the last window or Space capture started; the throttle measures from it.
    std::optional<sys::host::Instant> last_attempt;
    std::unordered_map<std::uint32_t, dto::PreviewDto> previews;
    std::unordered_map<std::string, std::vector<dto::SpaceTileDto>> space_previews;
};

// Entry ids whose icon capture runs and has not reported yet.
using IconsInFlight = std::unordered_set<std::string>;

}  // namespace switcher::worker
