// The controller's start-up and its handle: the live settings, each under its
// own lock, and the threads of the switcher started in their fixed order.

#include "switcher/handle.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "applog/log.hpp"
#include "macos_sys/host/main_queue.hpp"
#include "macos_sys/host/threads.hpp"
#include "macos_sys/objc.hpp"
#include "platform_macos/channel.hpp"
#include "platform_macos/daemon_spaces.hpp"
#include "platform_macos/enumerate.hpp"
#include "platform_macos/focus_observer.hpp"
#include "platform_macos/profile_avatars.hpp"
#include "platform_macos/state.hpp"

namespace switcher::platform {

namespace {

namespace bridge = platform_macos::extension_bridge;
namespace daemon = platform_macos::daemon;

const char* flag(bool value) { return value ? "true" : "false"; }

std::string tap_refused_line(const std::string& error) {
    return "korvel: gesture listener did not start (" + error +
           "); grant Accessibility (and Input Monitoring) permission in System Settings > Privacy & Security, then "
           "use the settings view's \"Retry\" button (no app restart needed). The "
           "switcher_next/prev/expand/collapse/dismiss/show commands still work for manual testing in the meantime.";
}

// While the modifiers of a shortcut are held the worker spins for the key
// that may follow, so that a session's first key finds it awake.
std::function<void(bool)> warm_while_held(const worker::WorkerSender& sender, std::chrono::nanoseconds length) {
    if (length.count() <= 0) return {};
    return [sender, length](bool held) { sender.warm(held ? length : std::chrono::nanoseconds(0)); };
}

}  // namespace

struct SwitcherHandle::Parts {
    worker::WorkerSender worker_tx;
    DaemonCache daemon;
    worker::Settings settings;
    std::shared_ptr<bridge::ExtensionBridge> bridge_server;
    std::optional<WindowSize> settings_window_size;
    std::shared_ptr<GestureControl> gestures;
    std::chrono::nanoseconds debug_snapshot_wait;
    std::shared_ptr<const platform_macos::profile_avatars::AvatarCache> avatars;
    std::stop_source worker_stop;
    std::thread worker;
};

SwitcherHandle::SwitcherHandle(Parts parts)
    : worker_tx_(std::move(parts.worker_tx)),
      daemon_(std::move(parts.daemon)),
      settings_(std::move(parts.settings)),
      extension_bridge_(parts.bridge_server->state),
      settings_window_size_("settings_window_size", parts.settings_window_size),
      gestures_(std::move(parts.gestures)),
      debug_snapshot_wait_(parts.debug_snapshot_wait),
      bridge_server_(std::move(parts.bridge_server)),
      settings_preview_(daemon_, extension_bridge_, std::move(parts.avatars)),
      worker_stop_(std::move(parts.worker_stop)),
      worker_(std::move(parts.worker)) {}

SwitcherHandle::~SwitcherHandle() {
    worker_stop_.request_stop();
    // Wakes a worker waiting for a message; it ends without serving it.
    (void)worker_tx_.send(worker::WorkerMessage{worker::SwitcherCommand::of(worker::CommandKind::Cancel)});
    if (!worker_.joinable()) return;
    // Dropped by something the worker itself held last: it ends by itself.
    if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

std::shared_ptr<SwitcherHandle> SwitcherHandle::init(std::shared_ptr<shell::Shell> app, InitialSettings initial,
                                                     StartOptions options) {
    const LogLine log = options.log ? std::move(options.log) : LogLine(applog::log_line);
    log(std::string("korvel[switcher]: SwitcherHandle::init() initial_show_preview_popover=") +
        flag(initial.show_preview_popover) + " initial_show_settings_entry=" + flag(initial.show_settings_entry) +
        " initial_enable_spaces_layer=" + flag(initial.enable_spaces_layer));

    // The four values the worker shares, each behind its own lock.
    worker::Settings settings = worker::Settings::make(initial.config, initial.show_settings_entry,
                                                       initial.show_preview_popover, initial.enable_spaces_layer);

    auto [worker_tx, worker_rx] = worker::worker_channel();
    worker::Generation generation = worker::make_generation();
    auto [daemon_tx, daemon_rx] = daemon::request_channel();

    // The gesture callback only ever needs its own sender; the tap itself
    // starts last, once the worker runs.
    const auto held_warm = std::min<std::chrono::nanoseconds>(options.keep_warm, kKeepWarmWhileHeld);
    auto gestures = std::make_shared<GestureControl>(
        initial.binding, std::move(initial.lane_bindings), send_to(worker_tx),
        GestureControl::Options{log, std::move(options.start_listener), warm_while_held(worker_tx, held_warm),
                                held_warm});

    // The cache holds a complete first snapshot before any thread that reads it
    // starts, so the worker's first Show already finds applications and windows.
    auto platform_state = std::make_shared<platform_macos::state::PlatformState>();
    daemon::AppList apps;
    daemon::ActivationDirectory directory;
    {
        sys::AutoreleasePool pool;
        auto snapshot = platform_macos::enumerate::enumerate_inner(*platform_state);
        directory = snapshot.activation_directory();
        apps = std::move(snapshot.apps);
    }
    auto spaces = daemon::spaces_and_windows_snapshot(platform_state->space_kind_log, false, {}).spaces;
    DaemonCache cache(daemon_tx, platform_state, std::move(apps), std::move(directory), std::move(spaces));

    daemon::start(std::move(daemon_rx), cache);
    auto bridge_server = std::make_shared<bridge::ExtensionBridge>(bridge::ExtensionBridge::start(
        options.extension_bridge_port));

    if (!platform_macos::focus_observer::start_observers(cache)) {
        log("korvel[daemon]: SwitcherHandle::init() not on the main thread -- NSWorkspace notifications were NOT "
            "wired up; the daemon still refreshes via its periodic safety net.");
    }

    // Set before the worker starts; turning it on asks the daemon for the
    // per-Space part at once instead of at its next periodic refresh.
    cache.set_spaces_layer(initial.enable_spaces_layer);

    worker::Services services =
        options.services ? options.services(app) : worker::production_services(app, cache);
    // The browser profile pictures, shared by the worker and the live preview.
    auto avatars = std::make_shared<const platform_macos::profile_avatars::AvatarCache>(
        platform_macos::profile_avatars::AvatarCache::home_from_environment());
    worker::Context context{
        app,
        settings,
        cache,
        generation,
        worker_tx,
        bridge_server->state,
        avatars,
        std::move(services),
        // Weak: the handle owns the tap, and dropping the handle stops it.
        [weak = std::weak_ptr<GestureControl>(gestures)] {
            if (auto alive = weak.lock()) alive->session_ended();
        },
        options.keep_warm,
    };
    // The first release finds a thread waiting for its activation.
    sys::host::prepare_interactive_spares();
    std::stop_source worker_stop;
    std::thread worker_thread = worker::spawn(std::move(context), std::move(worker_rx), worker_stop.get_token());

    std::shared_ptr<SwitcherHandle> handle(new SwitcherHandle(Parts{
        worker_tx,
        cache,
        settings,
        std::move(bridge_server),
        initial.settings_window_size,
        gestures,
        options.debug_snapshot_wait,
        std::move(avatars),
        std::move(worker_stop),
        std::move(worker_thread),
    }));

    if (auto error = handle->start_gesture(initial.binding)) log(tap_refused_line(*error));
    return handle;
}

GroupingConfig SwitcherHandle::config() const { return *settings_.config->lock(); }

HotkeyBinding SwitcherHandle::hotkey_binding() const { return gestures_->hotkey_binding(); }

LaneBindings SwitcherHandle::lane_bindings() const { return gestures_->lane_bindings(); }

bool SwitcherHandle::show_settings_entry() const { return *settings_.show_settings_entry->lock(); }

bool SwitcherHandle::show_preview_popover() const { return *settings_.show_preview_popover->lock(); }

bool SwitcherHandle::enable_spaces_layer() const { return *settings_.enable_spaces_layer->lock(); }

std::optional<WindowSize> SwitcherHandle::settings_window_size() const { return *settings_window_size_.lock(); }

bool SwitcherHandle::gesture_running() const { return gestures_->gesture_running(); }

void SwitcherHandle::set_config(const GroupingConfig& config) { *settings_.config->lock() = config; }

void SwitcherHandle::set_show_settings_entry(bool show) { *settings_.show_settings_entry->lock() = show; }

void SwitcherHandle::set_show_preview_popover(bool show) { *settings_.show_preview_popover->lock() = show; }

void SwitcherHandle::set_enable_spaces_layer(bool enable) { *settings_.enable_spaces_layer->lock() = enable; }

void SwitcherHandle::set_settings_window_size(std::optional<WindowSize> size) { *settings_window_size_.lock() = size; }

void SwitcherHandle::set_lane_bindings(LaneBindings lanes) { gestures_->set_lane_bindings(std::move(lanes)); }

std::optional<std::string> SwitcherHandle::start_gesture(const HotkeyBinding& binding) {
    return gestures_->start_gesture(binding);
}

std::optional<std::string> SwitcherHandle::start_gesture_with_bindings(const HotkeyBinding& binding,
                                                                       const LaneBindings& lanes) {
    return gestures_->start_gesture_with_bindings(binding, lanes);
}

dto::DebugSnapshotDto SwitcherHandle::debug_snapshot() const {
    return request_debug_snapshot(worker_tx_, debug_snapshot_wait_, [this](std::string_view line) {
        gestures_->log(line);
    });
}

dto::DebugSnapshotDto empty_debug_snapshot() { return dto::DebugSnapshotDto{}; }

dto::DebugSnapshotDto request_debug_snapshot(const worker::WorkerSender& worker_tx, std::chrono::nanoseconds wait,
                                             const LogLine& log) {
    auto [reply, answers] = platform_macos::channel::make_channel<dto::DebugSnapshotDto>();
    // The reply's only sender travels with the request, so a worker that drops
    // the request closes the channel and the wait ends at once.
    if (!worker_tx.send(worker::WorkerMessage{worker::DebugSnapshotRequest{std::move(reply)}})) {
        return empty_debug_snapshot();
    }
    auto received = answers.recv_timeout(wait);
    if (auto* answer = std::get_if<dto::DebugSnapshotDto>(&received)) return std::move(*answer);
    if (std::holds_alternative<decltype(answers)::TimedOut>(received) && log) {
        log("korvel[switcher]: debug_snapshot: the worker did not answer within " +
            daemon::format_duration(wait) + "; answering the empty snapshot");
    }
    return empty_debug_snapshot();
}

}  // namespace switcher::platform
