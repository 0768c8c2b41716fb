#pragma once
// The settings window's live preview: a switch session of its own, built from
// the daemon's last published snapshot under the settings the user is editing
// and has not saved, navigated like an overlay session, and answered as
// snapshots with their preview and icons already resolved. It shares nothing
// with the switch worker's session: it has its own state, icon memory and
// captures, sends no event, writes no dump, shows and activates nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform_macos/daemon.hpp"
#include "platform_macos/extension_bridge.hpp"
#include "platform_macos/profile_avatars.hpp"
#include "platform_macos/sync.hpp"
#include "switcher/dto.hpp"
#include "switcher/worker_messages.hpp"
#include "switcher_core/raw.hpp"
#include "switcher_core/state.hpp"

namespace switcher::platform {

// One live-preview session; every build replaces it whole, so its caches
// live exactly as long as one build.
struct SettingsPreviewSession {
    // None until the first build.
    std::optional<switcher_core::state::SwitcherState> state;
    // Which icons this session resolved and already answered.
    dto::IconCache icons;
    // Window previews and whole-Space tiles captured during this session.
    std::unordered_map<std::uint32_t, dto::PreviewDto> previews;
    std::unordered_map<std::string, std::vector<dto::SpaceTileDto>> space_tiles;
    bool show_preview_popover = false;
};

// The unsaved settings a build is made under.
struct SettingsPreviewBuild {
    switcher_core::raw::GroupingConfig config;
    bool show_settings_entry = false;
    bool show_preview_popover = false;
    bool enable_spaces_layer = false;
};

// The snapshot of the session, its previews captured at once and the
// thumbnails of windows without an icon with them; fills the session's
// caches. The closed snapshot before the first build.
dto::SwitcherStateDto settings_preview_dto(SettingsPreviewSession& session);

// The session under its lock, "settings_preview", and what a build reads.
// Any thread may call; the calls are serialised by the lock, which each holds
// for its whole step, captures included, and never across a wait on another
// thread. A lock poisoned by a failure while it was held fails every later
// call with "settings_preview mutex poisoned" (a std::runtime_error).
class SettingsPreview {
public:
    SettingsPreview(platform_macos::daemon::DaemonCache daemon,
                    std::shared_ptr<platform_macos::extension_bridge::SharedState> bridge,
                    std::shared_ptr<const platform_macos::profile_avatars::AvatarCache> avatars);
    SettingsPreview(const SettingsPreview&) = delete;
    SettingsPreview& operator=(const SettingsPreview&) = delete;

    // Replaces the session by one built under `settings` and answers its
    // first snapshot. The entries are built before the lock is taken.
    dto::SwitcherStateDto build(const SettingsPreviewBuild& settings);

    // Applies a navigation command (Next, Prev, Expand, Collapse, SelectAt) as
    // the switch worker does, then answers the snapshot; before the first
    // build nothing changes and the answer is the closed snapshot.
    dto::SwitcherStateDto navigate(const worker::SwitcherCommand& command);

private:
    platform_macos::sync::Mutex<SettingsPreviewSession>::Guard lock();

    platform_macos::daemon::DaemonCache daemon_;
    std::shared_ptr<platform_macos::extension_bridge::SharedState> bridge_;
    std::shared_ptr<const platform_macos::profile_avatars::AvatarCache> avatars_;
    platform_macos::sync::Mutex<SettingsPreviewSession> session_{"settings_preview"};
};

}  // namespace switcher::platform
