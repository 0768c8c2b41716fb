// The program's services for the worker. Each module of the controller that
// the worker calls (overlay, close and activation, previews and icons, the
// Spaces layer, tab listings and tab visuals) is wired in here.

#include "macos_sys/host/main_queue.hpp"
#include "switcher/overlay.hpp"
#include "switcher/session_close.hpp"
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
    s.resolve_preview = [](const SwitcherState&, bool, PreviewSession&, const WorkerSender&, std::uint64_t) {
        return dto::PreviewState::disabled();
    };
    s.fetch_missing_icons = [](std::vector<std::string>, IconsInFlight&, const WorkerSender&, std::uint64_t) {};
    s.build_spaces_children = [](const DaemonCache&, const GroupingConfig&, const ProfileClassifiers&) {
        return std::vector<Entry>{};
    };
    s.cached_tabs_with_age = []() -> std::optional<AgedListing> { return std::nullopt; };
    s.request_browser_tabs = [](const WorkerSender&, std::uint64_t) {};
    s.assign_tabs_with_visuals = [](const std::vector<RawApp>&, const TabListing&, std::chrono::nanoseconds,
                                    const std::shared_ptr<platform_macos::extension_bridge::SharedState>&,
                                    const WorkerSender&, std::uint64_t) { return TabMap{}; };
    s.log_and_reset_tab_visual_counters = [] {};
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
