#pragma once
// The switch controller as the rest of the program sees it. The shell's setup
// step makes exactly one, on the main thread, with SwitcherHandle::init, which
// is also the start-up of the whole switcher: the first enumeration, the
// refresh daemon, the extension bridge, the observers, the switch worker and
// last the keyboard tap. The shell's commands read and change the live
// settings through it and send the worker their commands on its channel.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform_macos/daemon.hpp"
#include "platform_macos/extension_bridge.hpp"
#include "platform_macos/sync.hpp"
#include "switcher/bindings.hpp"
#include "switcher/dto.hpp"
#include "switcher/platform_gesture.hpp"
#include "switcher/settings_preview.hpp"
#include "switcher/shell.hpp"
#include "switcher/worker.hpp"
#include "switcher/worker_messages.hpp"
#include "switcher_core/raw.hpp"

namespace switcher::platform {

using platform_macos::daemon::DaemonCache;
using switcher_core::raw::GroupingConfig;

// The settings window's last outer size in physical pixels.
struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const WindowSize&) const = default;
};

// What the settings file gave at start-up.
struct InitialSettings {
    GroupingConfig config;
    HotkeyBinding binding = bindings::default_main_binding;
    LaneBindings lane_bindings;
    bool show_settings_entry = false;
    bool show_preview_popover = false;
    bool enable_spaces_layer = false;
    std::optional<WindowSize> settings_window_size;
};

// How long a caller waits for the worker's debug snapshot before it takes the
// empty one: a stuck worker never holds the main thread for ever.
inline constexpr std::chrono::seconds kDebugSnapshotWait{5};
// Longer than the pause between two key presses of a switch.
inline constexpr std::chrono::seconds kKeepWarm{1};
// While a shortcut's modifiers are held outside a session: long enough for
// the key of a quick shortcut, short for one of another application.
inline constexpr std::chrono::milliseconds kKeepWarmWhileHeld{500};

// What start-up is wired to; the defaults are the program's, tests and tools
// hand in their own.
struct StartOptions {
    LogLine log;                  // default: applog::log_line
    StartListener start_listener; // default: GestureListener::start
    // The worker's services over the shell; default: worker::production_services.
    std::function<worker::Services(std::shared_ptr<shell::Shell>)> services;
    std::uint16_t extension_bridge_port = platform_macos::extension_bridge::default_port;
    std::chrono::nanoseconds debug_snapshot_wait = kDebugSnapshotWait;
    // See worker::Context::keep_warm.
    std::chrono::nanoseconds keep_warm = kKeepWarm;
};

class SwitcherHandle {
public:
    // Starts the switcher and returns its handle, which the shell keeps until
    // the process ends; dropping it stops the keyboard tap and the extension
    // bridge's server, and stops the worker and waits for it to end (the
    // other threads are detached). Never fails as a whole: a keyboard tap that cannot be created is
    // logged and the handle comes back without one (the permission thread or
    // the settings view's retry starts it later); a thread that cannot be
    // started is fatal. Away from the main thread the workspace and
    // accessibility observers are left out, and that is logged.
    static std::shared_ptr<SwitcherHandle> init(std::shared_ptr<shell::Shell> app, InitialSettings settings,
                                                StartOptions options = {});

    SwitcherHandle(const SwitcherHandle&) = delete;
    SwitcherHandle& operator=(const SwitcherHandle&) = delete;
    ~SwitcherHandle();

    // Copies, each taken under its own lock.
    GroupingConfig config() const;
    HotkeyBinding hotkey_binding() const;
    LaneBindings lane_bindings() const;
    bool show_settings_entry() const;
    bool show_preview_popover() const;
    bool enable_spaces_layer() const;
    std::optional<WindowSize> settings_window_size() const;
    bool gesture_running() const;

    // The shell's writers, each under its value's own lock; the worker sees a
    // change at its next read. The Spaces-layer switch does not reach the
    // daemon's flag here: the command that changes it tells the daemon.
    void set_config(const GroupingConfig& config);
    void set_show_settings_entry(bool show);
    void set_show_preview_popover(bool show);
    void set_enable_spaces_layer(bool enable);
    void set_settings_window_size(std::optional<WindowSize> size);
    // Stored by the caller once the restart with the new map succeeded.
    void set_lane_bindings(LaneBindings lanes);

    // Restarts the keyboard tap; on success the main shortcut is stored. The
    // error text goes back to the page.
    std::optional<std::string> start_gesture(const HotkeyBinding& binding);
    std::optional<std::string> start_gesture_with_bindings(const HotkeyBinding& binding, const LaneBindings& lanes);

    // The worker's answer, or the empty snapshot when the worker is gone, drops
    // the request or does not answer within the bound.
    dto::DebugSnapshotDto debug_snapshot() const;

    // The switcher commands of the pages are sent here; a failed send is dropped.
    const worker::WorkerSender& worker_tx() const { return worker_tx_; }
    const DaemonCache& daemon() const { return daemon_; }
    const std::shared_ptr<platform_macos::extension_bridge::SharedState>& extension_bridge() const {
        return extension_bridge_;
    }
    // The shortcuts and the running tap; the permission thread keeps a copy.
    const std::shared_ptr<GestureControl>& gestures() const { return gestures_; }
    // The settings window's live preview, a session of its own beside the worker's.
    SettingsPreview& settings_preview() { return settings_preview_; }

private:
    struct Parts;
    explicit SwitcherHandle(Parts parts);

    worker::WorkerSender worker_tx_;
    DaemonCache daemon_;
    worker::Settings settings_;
    std::shared_ptr<platform_macos::extension_bridge::SharedState> extension_bridge_;
    mutable platform_macos::sync::Mutex<std::optional<WindowSize>> settings_window_size_{"settings_window_size"};
    // Holds "binding", "lane_bindings" and "gesture", each under its own lock.
    std::shared_ptr<GestureControl> gestures_;
    std::chrono::nanoseconds debug_snapshot_wait_;
    // Keeps the bridge's server running for the life of the handle.
    std::shared_ptr<platform_macos::extension_bridge::ExtensionBridge> bridge_server_;
    // Under its own lock, "settings_preview".
    SettingsPreview settings_preview_;
    // The worker renders snapshots from what the handle and the process own,
    // so it must not outlive the handle (it would run into static destruction).
    std::stop_source worker_stop_;
    std::thread worker_;
};

// The empty debug snapshot: no applications, no Spaces, generated at 0, the
// default grouping settings.
dto::DebugSnapshotDto empty_debug_snapshot();

// Asks the worker on `worker_tx` for its debug snapshot and waits at most
// `wait` on the host clock; the empty snapshot when the send fails, the worker
// drops the request or the time passes (which is logged).
dto::DebugSnapshotDto request_debug_snapshot(const worker::WorkerSender& worker_tx, std::chrono::nanoseconds wait,
                                             const LogLine& log);

}  // namespace switcher::platform
