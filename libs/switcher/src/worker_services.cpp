// The program's services for the worker. Each module of the controller that
// the worker calls (overlay, close and activation, previews and icons, the
// Spaces layer, tab listings and tab visuals) is wired in here.

#include "macos_sys/host/main_queue.hpp"
#include "switcher/browser_tabs.hpp"
#include "switcher/overlay.hpp"
#include "switcher/platform_previews.hpp"
#include "switcher/platform_spaces_layer.hpp"
#include "switcher/session_close.hpp"
#include "switcher/tab_visuals_favicons.hpp"
#include "switcher/worker.hpp"

namespace switcher::worker {

Services production_services(std::shared_ptr<shell::Shell> shell) {
    Services s;
    s.show_overlay = [shell](const Generation& counter, std::uint64_t generation) {
        overlay::show_overlay(shell, counter, generation);
    };
    s.hide_overlay = [shell] { overlay::hide_overlay(shell); };
    // Without the activation module a close hides the overlay and reports
    // the closed state; the selection is not brought forward.
    s.activate_state_and_close = [shell, hide = s.hide_overlay](SwitcherState) {
        hide();
        send_closed_snapshot(*shell);
    };
    // Previews and icons; tab thumbnails join once the tab visuals give them.
    auto tabs = platform::no_tab_thumbnails();
    s.resolve_preview = [tabs](const SwitcherState& state, bool show_preview_popover, PreviewSession& previews,
                               const WorkerSender& sender, std::uint64_t generation) {
        return platform::resolve_preview(state, show_preview_popover, previews, sender, generation, tabs);
    };
    auto spawner = std::make_shared<platform::IconThreadSpawner>();
    s.fetch_missing_icons = [tabs, spawner](std::vector<std::string> missing, IconsInFlight& in_flight,
                                            const WorkerSender& sender, std::uint64_t generation) {
        platform::fetch_missing_icons(std::move(missing), in_flight, sender, generation, tabs, *spawner);
    };
    s.build_spaces_children = platform::build_spaces_children;
    s.cached_tabs_with_age = [] { return browser_tabs::cached_with_age(); };
    s.request_browser_tabs = [](const WorkerSender& sender, std::uint64_t generation) {
        browser_tabs::request_browser_tabs(sender, generation);
    };
    s.assign_tabs_with_visuals = [](const std::vector<RawApp>& apps, const TabListing& listing,
                                    std::chrono::nanoseconds age,
                                    const std::shared_ptr<platform_macos::extension_bridge::SharedState>& bridge,
                                    const WorkerSender& sender, std::uint64_t generation) {
        return tab_visuals::assign_tabs_with_visuals(tab_visuals::program_downloads(), apps, listing, age, bridge,
                                                     sender, generation);
    };
    s.log_and_reset_tab_visual_counters = [] { tab_visuals::log_and_reset_counters(); };
    return s;
}

Services production_services(std::shared_ptr<shell::Shell> shell, DaemonCache daemon) {
    Services s = production_services(shell);
    s.activate_state_and_close = [shell, daemon = std::move(daemon)](SwitcherState state) {
        session_close::activate_state_and_close(shell, daemon, std::move(state));
    };
    return s;
}

}  // namespace switcher::worker
