#pragma once
// The switch worker: the one thread ("korvel-worker") that owns a switch
// session. Everything else talks to it through its channel
// (worker_messages.hpp); it changes the session, decides the preview, sends
// the pages a new snapshot and starts the work a snapshot calls for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform_macos/daemon.hpp"
#include "platform_macos/enumerate_mru.hpp"
#include "platform_macos/extension_bridge.hpp"
#include "platform_macos/profile_avatars.hpp"
#include "platform_macos/sync.hpp"
#include "switcher/dto.hpp"
#include "switcher/shell.hpp"
#include "switcher/worker_messages.hpp"
#include "switcher_core/entry.hpp"
#include "switcher_core/raw.hpp"
#include "switcher_core/state.hpp"
#include "switcher_core/tabs.hpp"

namespace switcher::worker {

using platform_macos::daemon::DaemonCache;
using switcher_core::entry::Entry;
using switcher_core::raw::GroupingConfig;
using switcher_core::raw::ProfileClassifiers;
using switcher_core::raw::RawApp;
using switcher_core::state::SwitcherState;
using switcher_core::tabs::TabListing;
using switcher_core::tabs::TabMap;

// The four settings the controller handle keeps, each under its own lock,
// shared with the worker: a change through the handle is seen at the
// worker's next read, without a message.
struct Settings {
    std::shared_ptr<platform_macos::sync::Mutex<GroupingConfig>> config;
    std::shared_ptr<platform_macos::sync::Mutex<bool>> show_settings_entry;
    std::shared_ptr<platform_macos::sync::Mutex<bool>> show_preview_popover;
    std::shared_ptr<platform_macos::sync::Mutex<bool>> enable_spaces_layer;

    static Settings make(GroupingConfig config, bool show_settings_entry, bool show_preview_popover,
                         bool enable_spaces_layer);
};

// The two process-wide tab flags the shell sets from its settings; read
// without a lock.
std::atomic<bool>& include_browser_tabs_in_search();   // starts true
std::atomic<bool>& show_browser_tabs_under_windows();  // starts false

// A browser tab listing with its age.
struct AgedListing {
    TabListing listing;
    std::chrono::nanoseconds age{};
};

// What the worker calls in the controller's other modules: the overlay, the
// close with its activation, previews and icons, the Spaces layer, the tab
// listing and the tab visuals. Tests replace them; production_services gives
// the program's.
struct Services {
    // Posts the overlay's show routine to the main queue for a session that
    // opened under `generation`; returns at once.
    std::function<void(const Generation& counter, std::uint64_t generation)> show_overlay;
    // Hides the overlay.
    std::function<void()> hide_overlay;
    // Starts the activation of the state's selection, hides the overlay,
    // writes the dump and sends the closed snapshot.
    std::function<void(SwitcherState state)> activate_state_and_close;
    // Decides the preview of the session; may start one capture.
    std::function<dto::PreviewState(const SwitcherState& state, bool show_preview_popover, PreviewSession& previews,
                                    const WorkerSender& sender, std::uint64_t generation)>
        resolve_preview;
    // Marks each id not yet in flight and has its capture started; returns
    // without waiting for a thread to start.
    std::function<void(std::vector<std::string> missing, IconsInFlight& in_flight, const WorkerSender& sender,
                       std::uint64_t generation)>
        fetch_missing_icons;
    // The entries of the Spaces mode group.
    std::function<std::vector<Entry>(const DaemonCache& daemon, const GroupingConfig& config,
                                     const ProfileClassifiers& classifiers)>
        build_spaces_children;
    // The cached browser tab listing, when there is one.
    std::function<std::optional<AgedListing>()> cached_tabs_with_age;
    // Starts a listing; it arrives as BrowserTabsReady.
    std::function<void(const WorkerSender& sender, std::uint64_t generation)> request_browser_tabs;
    // The tab leaves of the browser windows among `apps`, with thumbnails
    // and favicons; starts the favicon downloads they call for.
    std::function<TabMap(const std::vector<RawApp>& apps, const TabListing& listing, std::chrono::nanoseconds age,
                         const std::shared_ptr<platform_macos::extension_bridge::SharedState>& bridge,
                         const WorkerSender& sender, std::uint64_t generation)>
        assign_tabs_with_visuals;
    // Logs and clears the tab visual caches' counters.
    std::function<void()> log_and_reset_tab_visual_counters;
};

// The program's services over `shell`.
Services production_services(std::shared_ptr<shell::Shell> shell);
// The same, with a close bringing the selection forward from what `daemon`
// publishes.
Services production_services(std::shared_ptr<shell::Shell> shell, DaemonCache daemon);

// Everything the worker is started with.
struct Context {
    std::shared_ptr<shell::Shell> shell;
    Settings settings;
    DaemonCache daemon;
    Generation generation;
    // The worker's own sender, given to the work it starts.
    WorkerSender sender;
    std::shared_ptr<platform_macos::extension_bridge::SharedState> bridge;
    // Shared by the browser profile classifiers.
    std::shared_ptr<const platform_macos::profile_avatars::AvatarCache> avatars;
    Services services;
    // Tells the keyboard tap that a session ended other than through its own
    // keys (a click, a command from a page), so it stops swallowing keys.
    std::function<void()> session_ended = {};
    // While a session is open, for this long after each command the worker
    // spins for its next message and a spare activation thread for its body,
    // so that neither the next key nor the release waits for a wake-up. Zero
    // (tests) never spins.
    std::chrono::nanoseconds keep_warm{};
};

// The starting classifier map: a Chromium-family classifier for each of the
// eight known browser bundle ids, with avatars resolved.
ProfileClassifiers build_classifiers(
    const std::shared_ptr<platform_macos::extension_bridge::SharedState>& bridge,
    const std::shared_ptr<const platform_macos::profile_avatars::AvatarCache>& avatars);

// Adds, for each application not yet keyed whose executable is one of the
// Chromium-family browsers, a classifier keyed by its app id, without
// avatars. The worker grows its map this way at each Show; the live preview
// builds a fresh map with it.
void add_browser_classifiers(ProfileClassifiers& classifiers, const std::vector<RawApp>& apps,
                             const std::shared_ptr<platform_macos::extension_bridge::SharedState>& bridge,
                             const std::shared_ptr<const platform_macos::profile_avatars::AvatarCache>& avatars);

// A copy of the daemon's last published applications, by recent use, each
// application's windows by focus recency.
std::vector<RawApp> apps_by_recent_use(const DaemonCache& daemon);

// The state of a new session over `entries`. With the Spaces layer (its
// entries given), the two mode groups "Windows" and "Spaces" form the top row
// and the focus starts on the row below it.
SwitcherState open_state(std::vector<Entry> entries, std::optional<std::vector<Entry>> spaces);

// Applies a navigation command (JumpToLane, Next, Prev and their pinned
// forms, Expand, Collapse, SelectAt) to a session as the worker does; false,
// and nothing changed, for any other kind.
bool navigate(SwitcherState& state, const SwitcherCommand& command);

// The worker's state and its handling of each message. The worker thread
// owns it; tests drive it directly.
class Worker {
public:
    explicit Worker(Context context);

    // Serves one message, snapshot included.
    void handle(WorkerMessage message);

    // One pass of the loop: waits for a message (until the retry deadline of
    // a held-back capture, when there is one) and serves it, or retries the
    // capture. Icon results already waiting behind the one served are
    // applied with it and sent in one snapshot; while a command waits, that
    // snapshot is left to the command. False once every sender is gone, or
    // when `stop` was requested by the time the wait ended (what came is
    // then left unserved).
    bool run_once(WorkerReceiver& receiver, const std::stop_token& stop = {});
    // The serving half of a pass: `message`, just taken from `receiver`, with
    // the icon results waiting right behind it.
    void serve(WorkerMessage message, WorkerReceiver& receiver);

    const std::optional<SwitcherState>& session() const { return session_; }
    const PreviewSession& preview_session() const { return previews_; }
    PreviewSession& preview_session() { return previews_; }
    const ProfileClassifiers& classifiers() const { return classifiers_; }
    const IconsInFlight& icons_in_flight() const { return icons_in_flight_; }
    const Context& context() const { return context_; }

private:
    void command(const SwitcherCommand& command);
    void show(std::optional<LaneTarget> lane);
    void close(const SwitcherCommand& command);
    void search_input(char32_t c);
    void search_backspace();
    void preview_captured(PreviewCaptured message);
    void icon_captured(IconCaptured message);
    void space_preview_ready(SpacePreviewReady message);
    void tabs_ready(std::uint64_t generation, std::optional<TabListing> listing);
    void debug_snapshot(const DebugSnapshotRequest& request);
    void page_listening();
    void icon_thread_not_started(const IconThreadNotStarted& message);

    // A message's change of the session, without the snapshot it may owe.
    void apply(WorkerMessage message);
    // Sends the snapshot an applied result owes, when a session is open.
    void settle_refresh();

    void refresh(SwitcherState& state, std::uint64_t generation);
    void close_without_session();
    std::uint64_t current_generation() const;

    Context context_;
    std::optional<SwitcherState> session_;
    ProfileClassifiers classifiers_;
    dto::IconCache icon_cache_;
    IconsInFlight icons_in_flight_;
    PreviewSession previews_;
    // The last snapshot's payload, kept so the next one reuses its storage.
    std::string payload_;
    // An applied result changed the open session and no snapshot has
    // carried it yet.
    bool refresh_owed_ = false;
};

// The thread body: serves messages until every sender is gone, which never
// happens while the context holds its own sender, or until `stop` is
// requested (checked before and after each message).
void worker_loop(Context context, WorkerReceiver receiver, std::stop_token stop = {});

// Starts "korvel-worker", joinable; failing to start it is fatal. `stop`
// ends it once it wakes: after the message it is serving, or at the next one
// sent (which it leaves unserved).
std::thread spawn(Context context, WorkerReceiver receiver, std::stop_token stop);

// How long the next wait for a message may last: none (no limit) unless a
// window or Space capture is held back; then until 180 ms after the last
// capture attempt (at once when that has passed, 180 ms when the clock reads
// earlier than the attempt).
std::optional<std::chrono::nanoseconds> retry_wait(const PreviewSession& previews, sys::host::Instant now);

inline constexpr std::chrono::milliseconds capture_interval{180};

// Builds and sends one snapshot of an open session (also to the dump);
// returns the ids whose icon is missing.
std::vector<std::string> push_state(shell::Shell& shell, const SwitcherState& state, dto::IconCache& icons,
                                    dto::PreviewState preview);
// The same, writing the payload into `buffer`: a snapshot runs to megabytes
// while icons travel, and a buffer kept between snapshots is not grown and
// faulted in again each time.
std::vector<std::string> push_state(shell::Shell& shell, const SwitcherState& state, dto::IconCache& icons,
                                    const dto::PreviewState& preview, std::string& buffer);

// Hides nothing itself: writes the closed snapshot to the dump and sends it.
void send_closed_snapshot(shell::Shell& shell);

// With "remember last" set to the last window: the most recent focus that is
// not the current one (the second pair of the history on) whose application
// and window are listed decides the quick switch. That application takes the
// place a single step from the first entry reaches, and that window becomes
// its first, so a quick Command-Tab lands on the previously focused window.
void bring_last_window_forward(std::vector<RawApp>& apps, const platform_macos::enumerate::WindowFocusHistory& history);

// While the entry is a group with exactly one child, that child.
Entry collapse_singleton_chain(Entry entry);
// Appends the window numbers under `entry`: leaves whose id is a window
// number, a window with tabs as itself (its tabs unvisited).
void collect_window_ids(const Entry& entry, std::vector<std::uint32_t>& out);

// The top-level log line of a Show: [("id", windows), ...].
std::string top_level_apps_text(const std::vector<RawApp>& apps);

}  // namespace switcher::worker
