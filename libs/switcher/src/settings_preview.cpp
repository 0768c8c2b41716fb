// The live preview's session: built from the daemon's snapshot without the
// lock, then swapped in and answered under it. Captures are synchronous here
// and cached for the life of the session; there is no throttle.

#include "switcher/settings_preview.hpp"

#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <variant>

#include "macos_sys/core_graphics.hpp"
#include "platform_macos/enumerate_previews.hpp"
#include "platform_macos/image.hpp"
#include "switcher/platform_previews.hpp"
#include "switcher/platform_spaces_layer.hpp"
#include "switcher/window_number.hpp"
#include "switcher/worker.hpp"
#include "switcher_core/build.hpp"
#include "switcher_core/entry.hpp"

namespace switcher::platform {

namespace {

using dto::PreviewState;
using switcher_core::entry::Entry;
using switcher_core::state::SwitcherState;

PreviewState resolve_space(const Entry& group, SettingsPreviewSession& session) {
    std::vector<std::uint32_t> window_ids;
    worker::collect_window_ids(group, window_ids);
    if (window_ids.empty()) return PreviewState::space_ready({});
    if (auto cached = session.space_tiles.find(group.id()); cached != session.space_tiles.end()) {
        return PreviewState::space_ready(cached->second);
    }
    if (!sys::CGPreflightScreenCaptureAccess()) return PreviewState::needs_screen_recording_permission();
    std::vector<dto::SpaceTileDto> tiles =
        dto::space_tiles_to_dto(platform_macos::enumerate::space_preview_tiles(window_ids));
    session.space_tiles.insert_or_assign(group.id(), tiles);
    return PreviewState::space_ready(std::move(tiles));
}

// Unlike the worker's, the window preview is that of the deepest row's own
// selection, and it is captured at once.
PreviewState resolve(SettingsPreviewSession& session) {
    if (!session.show_preview_popover) return PreviewState::disabled();
    const SwitcherState& state = *session.state;
    if (const Entry* space = selected_space_group(state)) return resolve_space(*space, session);

    const auto rows = state.visible_path();
    if (rows.empty()) return PreviewState::disabled();
    const Entry* selected = rows.back().selected_entry();
    if (selected == nullptr) return PreviewState::disabled();
    const std::variant<std::uint32_t, PreviewState> target = preview_window_of(selected->id());
    if (const auto* answer = std::get_if<PreviewState>(&target)) return *answer;

    const std::uint32_t window = std::get<std::uint32_t>(target);
    if (auto cached = session.previews.find(window); cached != session.previews.end()) {
        return PreviewState::ready(cached->second);
    }
    if (!sys::CGPreflightScreenCaptureAccess()) return PreviewState::needs_screen_recording_permission();
    // A failed capture caches nothing, so the next answer tries again.
    std::optional<dto::PreviewDto> preview =
        settings_resolve_preview(platform_macos::image::capture_window_preview(window));
    if (!preview) return PreviewState::unavailable();
    session.previews.insert_or_assign(window, *preview);
    return PreviewState::ready(std::move(*preview));
}

}  // namespace

dto::SwitcherStateDto settings_preview_dto(SettingsPreviewSession& session) {
    if (!session.state) return dto::closed_snapshot();
    PreviewState preview = resolve(session);

    // Windows without an icon get a thumbnail before the answer. The pass
    // that finds them marks nothing as sent, so the answer carries every icon.
    std::unordered_set<std::string> captured;
    for (const std::string& id : dto::missing_icons(*session.state, session.icons)) {
        const std::optional<std::uint32_t> window = window_number::parse(id);
        // A window listed twice (under "Windows" and under its Space) is captured once.
        if (!window || !captured.insert(id).second) continue;
        session.icons.set_resolved(id, platform_macos::image::capture_window_thumbnail(*window));
    }
    return dto::state_to_dto(*session.state, session.icons, std::move(preview)).dto;
}

SettingsPreview::SettingsPreview(platform_macos::daemon::DaemonCache daemon,
                                 std::shared_ptr<platform_macos::extension_bridge::SharedState> bridge,
                                 std::shared_ptr<const platform_macos::profile_avatars::AvatarCache> avatars)
    : daemon_(std::move(daemon)), bridge_(std::move(bridge)), avatars_(std::move(avatars)) {}

platform_macos::sync::Mutex<SettingsPreviewSession>::Guard SettingsPreview::lock() {
    // A failure while the lock was held fails this call, not the process.
    auto guard = session_.lock_checked();
    if (!guard) throw std::runtime_error(session_.name() + " mutex poisoned");
    return std::move(*guard);
}

dto::SwitcherStateDto SettingsPreview::build(const SettingsPreviewBuild& settings) {
    // Only what the daemon last published, with classifiers for this build
    // alone; no frontmost record, no remembered window, no tabs.
    std::vector<worker::RawApp> apps = worker::apps_by_recent_use(daemon_);
    switcher_core::raw::ProfileClassifiers classifiers = worker::build_classifiers(bridge_, avatars_);
    worker::add_browser_classifiers(classifiers, apps, bridge_, avatars_);
    std::vector<Entry> entries = switcher_core::build::build_entries(std::move(apps), settings.config, classifiers);
    if (settings.show_settings_entry) entries.emplace_back(switcher_core::entry::settings_entry());
    std::optional<std::vector<Entry>> spaces;
    if (settings.enable_spaces_layer) spaces = build_spaces_children(daemon_, settings.config, classifiers);

    SettingsPreviewSession fresh;
    fresh.state.emplace(worker::open_state(std::move(entries), std::move(spaces)));
    fresh.show_preview_popover = settings.show_preview_popover;

    // Declared before the guard: the old session is freed after the unlock.
    SettingsPreviewSession old;
    auto session = lock();
    old = std::exchange(*session, std::move(fresh));
    return settings_preview_dto(*session);
}

dto::SwitcherStateDto SettingsPreview::navigate(const worker::SwitcherCommand& command) {
    auto session = lock();
    if (session->state) worker::navigate(*session->state, command);
    return settings_preview_dto(*session);
}

}  // namespace switcher::platform
