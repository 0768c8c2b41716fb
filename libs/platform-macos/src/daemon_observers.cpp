/*
 * Subscribes to four workspace notifications and answers each with a Workspace request sent
 * through the daemon cache. Activation of an application also records the frontmost one in the
 * histories, while launch and termination also reconcile the focus observers with the running
 * applications. The tokens returned by the registrations are collected in a list reached through a
 * thread-local pointer.
 */
#include "platform_macos/daemon_observers.hpp"

#include <functional>
#include <vector>

#include "log_text.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/owned.hpp"
#include "main_thread_value.hpp"
#include "platform_macos/enumerate_mru.hpp"
#include "platform_macos/focus_observer.hpp"

namespace platform_macos::daemon {

namespace {

using Tokens = std::vector<sys::CFRef<sys::NSObserverTokenRef>>;

// Keeps the registrations alive for the life of the process; never emptied.
thread_local main_thread::Value<Tokens>* workspace_observers = nullptr;
main_thread::Value<Tokens>& WORKSPACE_OBSERVERS() {
    if (!workspace_observers) workspace_observers = new main_thread::Value<Tokens>("WORKSPACE_OBSERVERS");
    return *workspace_observers;
}

void request_workspace_refresh(const DaemonCache& cache) {
    cache.send(DaemonRequest{DaemonRequest::Workspace{}});
}

void reconcile(const DaemonCache& cache) {
    request_workspace_refresh(cache);
    focus_observer::reconcile_running_apps(cache.platform_state());
}

}  // namespace

// Meant to be called once: nothing checks for earlier registrations, so a second call would make
// each notification run its block twice.
void install_workspace_observers(const DaemonCache& cache) {
    const std::pair<sys::CFStringRef, std::function<void(const DaemonCache&)>> blocks[] = {
        {sys::NSWorkspaceActiveSpaceDidChangeNotification, request_workspace_refresh},
        {sys::NSWorkspaceDidActivateApplicationNotification,
         [](const DaemonCache& own) {
             request_workspace_refresh(own);
             // The refresh has already been sent at this point, so a missing frontmost id skips
             // only the recording.
             if (auto app_id = enumerate::frontmost_app_id()) {
                 log_text::emit("korvel[frontmost-mru]: recording frontmost app_id=" + log_text::quoted(*app_id) +
                                " (continuous tracking)");
                 enumerate::record_frontmost(own.platform_state()->histories, *app_id);
             }
         }},
        {sys::NSWorkspaceDidLaunchApplicationNotification, reconcile},
        {sys::NSWorkspaceDidTerminateApplicationNotification, reconcile},
    };
    for (const auto& [name, block] : blocks) {
        // The callback holds its own copies of the cache handle and the block, because the local
        // array is gone once this function returns and notifications arrive later.
        auto token = sys::adopt(sys::NSWorkspace_addObserverForName(
            name, [cache, block = block](sys::CFStringRef, sys::NSRunningApplicationRef) { block(cache); }));
        WORKSPACE_OBSERVERS().with([&](Tokens& tokens) { tokens.push_back(std::move(token)); });
    }
}

}  // namespace platform_macos::daemon
