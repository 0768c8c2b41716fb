/*
 * Registers the get and set commands for the switcher's settings and saves the result of each
 * change. A set command reads its argument, applies it to the SwitcherHandle or to one of two
 * process-wide flags, then calls saved, which gathers the whole state again and writes it. The
 * running state is therefore the source of the file, and a change must be applied before the save.
 * Get commands answer from that same state and do not read the file.
 */
#include "app_lib/settings_commands.hpp"

#include <atomic>

#include "switcher/bindings.hpp"
#include "switcher/worker.hpp"
#include "switcher_core/lane.hpp"
#include "switcher_core/raw.hpp"

namespace app_lib::commands {
namespace {

using switcher::platform::SwitcherHandle;
namespace bindings = switcher::bindings;

// These two switches live in the worker as process-wide atomics, not in the handle, so they are
// read and stored separately from the other settings.
std::atomic<bool>& include_tabs_flag() { return switcher::worker::include_browser_tabs_in_search(); }
std::atomic<bool>& tabs_under_windows_flag() { return switcher::worker::show_browser_tabs_under_windows(); }

}  // namespace

config::PersistedSettings current_settings(const SwitcherHandle& handle) {
    config::PersistedSettings s;
    s.grouping = handle.config();
    s.hotkey_binding = handle.hotkey_binding();
    s.lane_bindings = handle.lane_bindings();
    s.show_settings_entry_in_switcher = handle.show_settings_entry();
    s.show_preview_popover = handle.show_preview_popover();
    s.enable_spaces_layer = handle.enable_spaces_layer();
    if (const auto size = handle.settings_window_size()) {
        s.settings_window_size = config::WindowSize{size->width, size->height};
    }
    // Relaxed order is enough because the flag stands alone and no other data is published through
    // it.
    s.include_browser_tabs_in_search = include_tabs_flag().load(std::memory_order_relaxed);
    s.show_browser_tabs_under_windows = tabs_under_windows_flag().load(std::memory_order_relaxed);
    return s;
}

std::optional<std::string> save_current(const SwitcherHandle& handle, config::SettingsFile& file) {
    // The state is gathered inside the file's lock. If it were gathered before, a slower save
    // could write an older snapshot over a newer one.
    return file.save_current([&handle] { return current_settings(handle); });
}

std::optional<std::string> save_settings_window_size(SwitcherHandle& handle,
                                                     std::optional<switcher::platform::WindowSize> size,
                                                     config::SettingsFile& file) {
    // Must come before the save, which reads the size back from the handle. An empty size is
    // written as null.
    handle.set_settings_window_size(size);
    return save_current(handle, file);
}

void add_settings_commands(Router& router, config::SettingsFile& file) {
    // The handlers keep this pointer after the function returns, so file must outlive the router's
    // use of them.
    config::SettingsFile* settings = &file;
    // The last step of every set command: the save's error text is the answer.
    auto saved = [settings](const SwitcherHandle& handle) -> Json {
        // By this point the change is already in effect, so a failed save rejects the call but the
        // handle keeps the new value.
        if (const auto error = save_current(handle, *settings)) throw CommandError{*error};
        return nullptr;
    };

    router.add("get_grouping_config", [](Call& call) -> Json {
        // The answer is already JSON text, so it goes out through answer_text and the returned
        // null is ignored.
        call.answer_text(switcher_core::raw::grouping_config_to_json_text(call.state<SwitcherHandle>("state").config()));
        return nullptr;
    });
    router.add("set_grouping_config", [saved](Call& call) -> Json {
        SwitcherHandle& handle = call.state<SwitcherHandle>("state");
        // The argument is decoded before set_config is entered, so a malformed one changes
        // nothing.
        handle.set_config(call.grouping("config"));
        return saved(handle);
    });

    router.add("get_hotkey_binding", [](Call& call) -> Json {
        call.answer_text(bindings::hotkey_binding_to_json_text(call.state<SwitcherHandle>("state").hotkey_binding()));
        return nullptr;
    });
    router.add("set_hotkey_binding", [saved](Call& call) -> Json {
        SwitcherHandle& handle = call.state<SwitcherHandle>("state");
        const bindings::HotkeyBinding binding = call.shortcut("binding");
        const bindings::LaneBindings lanes = handle.lane_bindings();
        // Checked against the current lanes before the restart, so a conflict leaves the running
        // shortcuts alone.
        if (auto conflict = bindings::validate_hotkey_bindings(binding, lanes)) throw CommandError{*conflict};
        // Stores the main shortcut once the new tap runs.
        if (auto error = handle.start_gesture_with_bindings(binding, lanes)) throw CommandError{*error};
        return saved(handle);
    });

    router.add("get_lane_bindings", [](Call& call) -> Json {
        call.answer_text(bindings::lane_bindings_to_json_text(call.state<SwitcherHandle>("state").lane_bindings()));
        return nullptr;
    });
    router.add("set_lane_binding", [saved](Call& call) -> Json {
        SwitcherHandle& handle = call.state<SwitcherHandle>("state");
        const switcher_core::lane::LaneTarget lane = call.lane("lane");
        // A null or missing binding means that the lane's shortcut is to be removed.
        const std::optional<bindings::HotkeyBinding> binding = call.optional_shortcut("binding");
        // A copy is edited, and the handle's map is replaced only after the check and the restart
        // both succeed.
        bindings::LaneBindings lanes = handle.lane_bindings();
        if (binding) {
            lanes[lane] = *binding;
        } else {
            // Erasing a lane that has no shortcut does nothing, so clearing it twice is fine.
            lanes.erase(lane);
        }
        const bindings::HotkeyBinding main = handle.hotkey_binding();
        if (auto conflict = bindings::validate_hotkey_bindings(main, lanes)) throw CommandError{*conflict};
        if (auto error = handle.start_gesture_with_bindings(main, lanes)) throw CommandError{*error};
        // The restart does not store the lane map; it must survive a restart of the program.
        handle.set_lane_bindings(lanes);
        return saved(handle);
    });

    // The two switches that are only stored.
    struct Switch {
        const char* get;
        const char* set;
        bool (SwitcherHandle::*read)() const;
        void (SwitcherHandle::*write)(bool);
    };
    // Both switches share one pair of handlers that reach the handle through member pointers.
    // Those pointers are captured by value, because sw ends with its loop pass while the handlers
    // stay in the router.
    for (const Switch sw : {Switch{"get_show_settings_entry", "set_show_settings_entry", &SwitcherHandle::show_settings_entry,
                                   &SwitcherHandle::set_show_settings_entry},
                            Switch{"get_show_preview_popover", "set_show_preview_popover",
                                   &SwitcherHandle::show_preview_popover, &SwitcherHandle::set_show_preview_popover}}) {
        router.add(sw.get, [read = sw.read](Call& call) -> Json { return (call.state<SwitcherHandle>("state").*read)(); });
        router.add(sw.set, [saved, write = sw.write](Call& call) -> Json {
            SwitcherHandle& handle = call.state<SwitcherHandle>("state");
            (handle.*write)(call.boolean("show"));
            return saved(handle);
        });
    }

    router.add("get_enable_spaces_layer", [](Call& call) -> Json {
        return call.state<SwitcherHandle>("state").enable_spaces_layer();
    });
    router.add("set_enable_spaces_layer", [saved](Call& call) -> Json {
        SwitcherHandle& handle = call.state<SwitcherHandle>("state");
        // Read once, before anything changes, because the value goes to two places: the handle,
        // from which it is saved, and the daemon, which acts on it.
        const bool enable = call.boolean("enable");
        handle.set_enable_spaces_layer(enable);
        // The daemon computes the per-Space part only while its flag is on;
        // turning it on also asks for an immediate refresh.
        handle.daemon().set_spaces_layer(enable);
        return saved(handle);
    });

    // The flag is process-wide, so this getter needs no managed state.
    router.add("get_include_browser_tabs_in_search",
               [](Call&) -> Json { return include_tabs_flag().load(std::memory_order_relaxed); });
    router.add("set_include_browser_tabs_in_search", [saved](Call& call) -> Json {
        // Fetched before the flag is stored, so a call that fails here leaves the flag as it was.
        SwitcherHandle& handle = call.state<SwitcherHandle>("state");
        include_tabs_flag().store(call.boolean("include"), std::memory_order_relaxed);
        return saved(handle);
    });

    router.add("get_show_browser_tabs_under_windows",
               [](Call&) -> Json { return tabs_under_windows_flag().load(std::memory_order_relaxed); });
    router.add("set_show_browser_tabs_under_windows", [saved](Call& call) -> Json {
        SwitcherHandle& handle = call.state<SwitcherHandle>("state");
        // boolean is evaluated before the store, so a wrong type leaves the flag unchanged.
        tabs_under_windows_flag().store(call.boolean("show"), std::memory_order_relaxed);
        return saved(handle);
    });
}

}  // namespace app_lib::commands
