/*
 * Watches the windows of running applications through accessibility observers and turns what they
 * report into labelled refresh events. Reconciliation compares the running applications with the
 * observers held, installing and removing to match; each installed observer also subscribes to its
 * application's windows. The callbacks arrive through the main run loop, update the window cache,
 * title suffixes and histories, and record an event in the gate. A separate thread drains that
 * gate and sends each batch to the daemon cache. Observer state sits in thread-local slots, so
 * installing, removing and handling events must all happen on the main thread.
 */
#include "platform_macos/focus_observer.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "log_text.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/host/main_queue.hpp"
#include "macos_sys/objc.hpp"
#include "main_thread_value.hpp"
#include "platform_macos/ax.hpp"
#include "platform_macos/daemon_observers.hpp"
#include "platform_macos/enumerate.hpp"
#include "platform_macos/enumerate_mru.hpp"
#include "platform_macos/error.hpp"
#include "platform_macos/window_id.hpp"
#include "switcher_core/text.hpp"

namespace platform_macos::focus_observer {

namespace {

using WindowKey = std::pair<std::int32_t, std::uint32_t>;
using ObserverMap = std::map<std::int32_t, sys::CFRef<sys::AXObserverRef>>;
using PlatformPtr = std::shared_ptr<state::PlatformState>;

// The main thread's values; they live until the process ends.
template <class T>
main_thread::Value<T>& per_thread(main_thread::Value<T>*& slot, const char* name) {
    // The slot is a bare pointer filled on first use, and nothing here deletes the object, so no
    // destructor runs at thread exit while a callback could still reach it.
    if (!slot) slot = new main_thread::Value<T>(name);
    return *slot;
}
// Keyed by process id. The entry owns the observer, and its presence is what makes reconciliation
// skip the application.
thread_local main_thread::Value<ObserverMap>* window_focus_observers = nullptr;
// Windows already subscribed to, as process id and window number, so that repeated focus or
// creation events do not subscribe twice.
thread_local main_thread::Value<std::set<WindowKey>>* observed_windows = nullptr;
thread_local main_thread::Value<std::map<WindowKey, std::string>>* last_title_suffix = nullptr;
// The caches and histories the callbacks record into.
thread_local main_thread::Value<PlatformPtr>* observer_platform = nullptr;

main_thread::Value<ObserverMap>& WINDOW_FOCUS_OBSERVERS() {
    return per_thread(window_focus_observers, "WINDOW_FOCUS_OBSERVERS");
}
main_thread::Value<std::set<WindowKey>>& OBSERVED_WINDOWS() {
    return per_thread(observed_windows, "OBSERVED_WINDOWS");
}
main_thread::Value<std::map<WindowKey, std::string>>& LAST_TITLE_SUFFIX() {
    return per_thread(last_title_suffix, "LAST_TITLE_SUFFIX");
}
main_thread::Value<PlatformPtr>& PLATFORM() {
    return per_thread(observer_platform, "observer platform state");
}

std::atomic<bool> STARTED{false};

// Subscribed on each window element. Focus changes and window creation are subscribed on the
// application element instead, in install_observer.
constexpr const char* kWindowNotifications[] = {"AXUIElementDestroyed", "AXWindowMiniaturized",
                                                "AXWindowDeminiaturized", "AXTitleChanged"};

void emit_focus(const std::string& text) {
    log_text::emit("korvel[focus-observer]: " + text);
}

std::string ax_error_text(sys::AXError err) {
    return error::PlatformError::ax(err).to_string();
}

// The context pointer is null because the callback finds its state through the thread-local slots.
// The temporary string lives until the call returns.
sys::AXError add_notification(sys::AXObserverRef observer, sys::AXUIElementRef element, std::string_view name) {
    return sys::AXObserverAddNotification(observer, element, ax::cf_string(name).get(), nullptr);
}

std::string title_suffix_of(sys::AXUIElementRef element) {
    return switcher_core::text::title_suffix(ax::string_attribute(element, "AXTitle").value_or(std::string()));
}

// Makes the window's element findable again without a search.
void remember_window(pid_t pid, sys::AXUIElementRef element, std::uint32_t number) {
    // The shared pointer is copied out, so the platform state is used after the slot's access has
    // ended and stays alive meanwhile. It is null until the first reconciliation sets it.
    if (PlatformPtr platform = PLATFORM().with([](PlatformPtr& p) { return p; })) {
        platform->window_cache.remember(pid, number, ax::Element::retain(element));
    }
}

// Makes the window its application's last one, when the process is a running application.
void record_last_window(pid_t pid, std::uint32_t number) {
    sys::NSRunningApplicationRef app = sys::NSRunningApplication_runningApplicationWithProcessIdentifier(pid);
    if (!app) return;
    if (PlatformPtr platform = PLATFORM().with([](PlatformPtr& p) { return p; })) {
        enumerate::record_last_window_for_app(platform->histories, enumerate::app_identifier(app, pid),
                                              std::to_string(number));
    }
}

// Installs the observer of one application; false when it could not be
// completed (tried again at the next reconciliation).
bool install_observer(pid_t pid) {
    sys::AXObserverRef raw = nullptr;
    sys::AXError err = sys::AXObserverCreate(pid, on_window_event, &raw);
    if (err != sys::kAXErrorSuccess || !raw) {
        emit_focus("AXObserverCreate failed for pid=" + std::to_string(pid) + " err=" + ax_error_text(err));
        return false;
    }
    auto observer = sys::adopt(raw);
    auto app = sys::adopt(sys::AXUIElementCreateApplication(pid));
    // Without the focus notification the observer is given up. Both early exits come before any
    // window is recorded or the map is filled, so a later attempt starts clean.
    err = add_notification(raw, app.get(), "AXFocusedWindowChanged");
    if (err != sys::kAXErrorSuccess) {
        emit_focus("AXObserverAddNotification failed for pid=" + std::to_string(pid) + " err=" + ax_error_text(err));
        return false;
    }
    // A failure here is only logged: focus events still work, and a new window is then picked up
    // by observe_window when it gains focus.
    err = add_notification(raw, app.get(), "AXWindowCreated");
    if (err != sys::kAXErrorSuccess) {
        emit_focus("window-created subscription failed for pid=" + std::to_string(pid) + " err=" + ax_error_text(err));
    }
    ax::set_messaging_timeout(app.get());
    // Windows that already exist send no creation event, so they are subscribed here.
    for (const auto& window : ax::element_array_attribute(app.get(), "AXWindows")) {
        observe_window(raw, pid, window.get());
    }
    // Delivery goes through the main run loop, which puts on_window_event on the thread that owns
    // the slots.
    sys::CFRunLoopAddSource(sys::CFRunLoopGetMain(), sys::AXObserverGetRunLoopSource(raw), sys::kCFRunLoopDefaultMode);
    emit_focus("installed window-focus observer for pid=" + std::to_string(pid));
    WINDOW_FOCUS_OBSERVERS().with([&](ObserverMap& map) { map.emplace(pid, std::move(observer)); });
    return true;
}

// Drops everything kept for the process id. The system can reuse an id, and a leftover window key
// would make observe_window skip a window of the new process.
void remove_observer(std::int32_t pid) {
    OBSERVED_WINDOWS().with([&](std::set<WindowKey>& windows) {
        std::erase_if(windows, [pid](const WindowKey& key) { return key.first == pid; });
    });
    LAST_TITLE_SUFFIX().with([&](std::map<WindowKey, std::string>& suffixes) {
        std::erase_if(suffixes, [pid](const auto& entry) { return entry.first.first == pid; });
    });
    // Extracting the node moves ownership into the local, so the observer outlives the map entry
    // and is released only after its run loop source is removed. An id without an entry gives an
    // empty reference.
    sys::CFRef<sys::AXObserverRef> observer = WINDOW_FOCUS_OBSERVERS().with([&](ObserverMap& map) {
        auto node = map.extract(pid);
        return node ? std::move(node.mapped()) : sys::CFRef<sys::AXObserverRef>();
    });
    emit_focus("removing window-focus observer for pid=" + std::to_string(pid) + " (app no longer running)");
    if (observer) {
        sys::CFRunLoopRemoveSource(sys::CFRunLoopGetMain(), sys::AXObserverGetRunLoopSource(observer.get()),
                                   sys::kCFRunLoopDefaultMode);
    }
}

}  // namespace

// ---- Start-up

bool start_observers(const daemon::DaemonCache& cache) {
    // Off the main thread nothing is installed, since the slots would be filled for the wrong
    // thread.
    if (!sys::host::is_main_thread()) return false;
    daemon::install_workspace_observers(cache);
    set_refresh_target(cache);
    reconcile_running_apps(cache.platform_state());
    return true;
}

// ---- The window-event thread

std::thread spawn_window_events(EventGate& event_gate, const daemon::DaemonCache& cache, const ThreadStarter& start) {
    // The gate is captured by reference and must outlive the thread; the cache is copied into the
    // closure, so the caller's object may go away.
    return start("korvel-window-events", [&event_gate, cache] {
        event_gate.run([&cache](RefreshBatch batch) {
            cache.send(daemon::DaemonRequest{daemon::DaemonRequest::Event{std::move(batch.labels), batch.count}});
        });
    });
}

void set_refresh_target(const daemon::DaemonCache& cache, const ThreadStarter& start) {
    // The exchange lets one caller through. Later calls return at once, and the worker keeps the
    // cache it was started with.
    if (STARTED.exchange(true)) return;
    try {
        // Destroying a std::thread that is still joinable ends the process, so the handle is
        // detached; the gate it uses is never destroyed.
        spawn_window_events(gate(), cache, start).detach();
    } catch (const std::system_error& e) {
        emit_focus("could not start window-event worker: " + e.code().message());
    }
}

void record_event(std::size_t lane, std::string_view label) {
    gate().record(lane, label);
}

// ---- Observers

void reconcile_running_apps(const std::shared_ptr<state::PlatformState>& platform) {
    // Brings observers in line with the running applications. With observers for 10 and 20 and
    // applications 20 and 30 running, 30 gets an observer, 20 is left alone and 10 is removed.
    sys::AutoreleasePool pool;
    PLATFORM().with([&](PlatformPtr& current) { current = platform; });
    const pid_t own_pid = sys::NSProcessInfo_processIdentifier();
    std::set<std::int32_t> live;
    sys::CFArrayRef running = sys::NSWorkspace_runningApplications();
    const sys::CFIndex count = running ? sys::CFArrayGetCount(running) : 0;
    for (sys::CFIndex i = 0; i < count; ++i) {
        auto app = static_cast<sys::NSRunningApplicationRef>(sys::CFArrayGetValueAtIndex(running, i));
        const auto pid = enumerate::regular_app_pid(app, own_pid, false);
        // A skipped application stays out of the live set, so an observer it already had is
        // removed below.
        if (!pid) continue;
        live.insert(*pid);
        const bool observed = WINDOW_FOCUS_OBSERVERS().with([&](ObserverMap& map) { return map.contains(*pid); });
        if (!observed) install_observer(*pid);
    }
    // The ids are collected first because remove_observer takes entries out of the same map, which
    // must not happen during the iteration.
    std::vector<std::int32_t> gone;
    WINDOW_FOCUS_OBSERVERS().with([&](ObserverMap& map) {
        for (const auto& [pid, observer] : map) {
            if (!live.contains(pid)) gone.push_back(pid);
        }
    });
    for (std::int32_t pid : gone) remove_observer(pid);
}

void observe_window(sys::AXObserverRef observer, pid_t pid, sys::AXUIElementRef window) {
    const auto number = window_id::window_number(window);
    // Without a number there is no key to tell the window from others, so it is not subscribed.
    if (!number) return;
    const WindowKey key{pid, *number};
    // The insert doubles as the test: the first call for key {501, 42} adds it and goes on to
    // subscribe, a second finds it and returns.
    const bool added =
        OBSERVED_WINDOWS().with([&](std::set<WindowKey>& windows) { return windows.insert(key).second; });
    if (!added) return;
    for (const char* name : kWindowNotifications) (void)add_notification(observer, window, name);
    // Storing the present suffix gives the first title event something to compare with, so a
    // change that leaves the suffix alone is not reported.
    if (auto title = ax::string_attribute(window, "AXTitle")) {
        std::string suffix = switcher_core::text::title_suffix(*title);
        LAST_TITLE_SUFFIX().with(
            [&](std::map<WindowKey, std::string>& suffixes) { suffixes[key] = std::move(suffix); });
    }
}

void on_window_event(sys::AXObserverRef observer, sys::AXUIElementRef element, sys::CFStringRef notification,
                     void* /*refcon*/) {
    sys::AutoreleasePool pool;
    const std::string name = ax::utf8_from_cf(notification);
    pid_t pid = 0;
    if (sys::AXUIElementGetPid(element, &pid) != sys::kAXErrorSuccess) return;
    const auto number = window_id::window_number(element);

    if (name == "AXTitleChanged") {
        std::string suffix = title_suffix_of(element);
        // With no window number there is no earlier suffix to look up, so the event counts as a
        // change.
        if (!number) {
            record_event(kTitleLane, "title");
            return;
        }
        const bool changed = LAST_TITLE_SUFFIX().with([&](std::map<WindowKey, std::string>& suffixes) {
            // The suffix is passed as an lvalue and copied on insertion, so it is still intact for
            // the comparison below. A window seen for the first time counts as changed.
            auto [it, inserted] = suffixes.try_emplace(WindowKey{pid, *number}, suffix);
            if (inserted) return true;
            if (it->second == suffix) return false;
            it->second = std::move(suffix);
            return true;
        });
        if (changed) record_event(kTitleLane, "title");
    } else if (name == "AXWindowCreated") {
        if (number) remember_window(pid, element, *number);
        observe_window(observer, pid, element);
        emit_focus("window created pid=" + std::to_string(pid) +
                   " wid=" + (number ? "Some(" + std::to_string(*number) + ")" : std::string("None")));
        record_event(kStructureLane, "created");
    } else if (name == "AXUIElementDestroyed") {
        record_event(kStructureLane, "destroyed");
    } else if (name == "AXWindowMiniaturized") {
        record_event(kStructureLane, "miniaturized");
    } else if (name == "AXWindowDeminiaturized") {
        record_event(kStructureLane, "deminiaturized");
    } else {
        // Focus changes end up here, as does any name not matched above. Observing again is
        // harmless, because known windows are filtered out, and it catches windows missed earlier.
        if (number) remember_window(pid, element, *number);
        observe_window(observer, pid, element);
        record_event(kStructureLane, "focus");
        if (number) record_last_window(pid, *number);
    }
}

}  // namespace platform_macos::focus_observer
