#pragma once
// Accessibility observers: one per running regular application, watching
// focus changes and window creation on the application and destruction,
// miniaturization and title changes on each of its windows. Each event is
// recorded in the refresh gate; the thread "korvel-window-events" sends the
// daemon one coalesced refresh per batch. Focus and creation events also
// keep the window element cache and the last-window history current.
//
// The observers, their bookkeeping and their callbacks live on the main
// thread (their run-loop sources are on the main run loop).

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "macos_sys/accessibility.hpp"
#include "macos_sys/host/threads.hpp"
#include "platform_macos/daemon.hpp"
#include "platform_macos/focus_observer_gate.hpp"
#include "platform_macos/state.hpp"

namespace platform_macos::focus_observer {

// Start-up of the observers, for the controller: installs the workspace
// observers, starts the window-event thread (the first time in the process)
// and installs the accessibility observers of the running applications, in
// that order. Only on the main thread: elsewhere it does nothing and returns
// false (the daemon's periodic refresh then keeps the snapshots current).
bool start_observers(const daemon::DaemonCache& cache);

// Starts a thread with a name, as sys::host::spawn_thread (which may throw
// std::system_error).
using ThreadStarter = std::function<std::thread(std::string name, std::function<void()> body)>;

// The first call in the process starts "korvel-window-events" over the
// process-wide gate, sending each batch to the daemon of `cache`; later calls
// do nothing. A thread that cannot be started is logged and not tried again.
void set_refresh_target(const daemon::DaemonCache& cache, const ThreadStarter& start = sys::host::spawn_thread);

// The window-event thread over `event_gate`, joinable; it ends once the gate
// is closed. Throws std::system_error when it cannot be started.
std::thread spawn_window_events(EventGate& event_gate, const daemon::DaemonCache& cache,
                                const ThreadStarter& start = sys::host::spawn_thread);

// Installs observers on running regular applications that have none and
// removes those of applications that are gone. The callbacks record into the
// caches and histories of `platform`. Main thread only.
void reconcile_running_apps(const std::shared_ptr<state::PlatformState>& platform);

// Registers the window's destruction, miniaturization, deminiaturization and
// title notifications with `observer`, once per window; remembers its title
// suffix. Windows without a readable window number are passed over.
void observe_window(sys::AXObserverRef observer, pid_t pid, sys::AXUIElementRef window);

// The callback of every observer (main thread).
void on_window_event(sys::AXObserverRef observer, sys::AXUIElementRef element, sys::CFStringRef notification,
                     void* refcon);

// Records one event in the process-wide gate and wakes the window-event thread.
void record_event(std::size_t lane, std::string_view label);

}  // namespace platform_macos::focus_observer
