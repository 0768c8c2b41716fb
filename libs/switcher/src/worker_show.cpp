// Opening a session: the entry tree built from the daemon's last published
// snapshot, without enumerating anything.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "applog/log.hpp"
#include "debug_quote.hpp"
#include "platform_macos/chrome.hpp"
#include "switcher/worker.hpp"
#include "switcher_core/build.hpp"
#include "switcher_core/lane_jump.hpp"

namespace switcher::worker {

namespace {

using platform_macos::chrome::ChromeProfileClassifier;

// Apps with these ids get a classifier up front, with avatar resolving turned on.
constexpr std::array<std::string_view, 8> known_browser_bundle_ids = {
    "com.google.Chrome",     "com.google.Chrome.beta", "com.google.Chrome.canary", "org.chromium.Chromium",
    "com.microsoft.edgemac", "com.brave.Browser",      "com.vivaldi.Vivaldi",      "com.operasoftware.Opera",
};

// Compared exactly, including case and spaces, with an app's executable name. This catches
// browsers that run under an id missing from the table above.
constexpr std::array<std::string_view, 8> chromium_executables = {
    "Google Chrome",
    "Google Chrome Beta",
    "Google Chrome Canary",
    "Chromium",
    "Microsoft Edge",
    "Brave Browser",
    "Vivaldi",
    "Opera",
};

std::unique_ptr<ChromeProfileClassifier> make_classifier(
    const std::shared_ptr<platform_macos::extension_bridge::SharedState>& bridge,
    const std::shared_ptr<const platform_macos::profile_avatars::AvatarCache>& avatars, bool resolve_avatars) {
    auto classifier = std::make_unique<ChromeProfileClassifier>(avatars);
    classifier->set_resolve_avatars(resolve_avatars);
    classifier->set_bridge_state(bridge);
    return classifier;
}

}  // namespace

ProfileClassifiers build_classifiers(
    const std::shared_ptr<platform_macos::extension_bridge::SharedState>& bridge,
    const std::shared_ptr<const platform_macos::profile_avatars::AvatarCache>& avatars) {
    ProfileClassifiers out;
    for (const std::string_view id : known_browser_bundle_ids) {
        out.emplace(std::string(id), make_classifier(bridge, avatars, true));
    }
    return out;
}

// Adds a classifier for each app whose executable is in the list and whose id has none yet.
// Existing classifiers are kept, so repeated calls are harmless to them; the ones added here do
// not resolve avatars. Apps without an executable name are skipped.
void add_browser_classifiers(ProfileClassifiers& classifiers, const std::vector<RawApp>& apps,
                             const std::shared_ptr<platform_macos::extension_bridge::SharedState>& bridge,
                             const std::shared_ptr<const platform_macos::profile_avatars::AvatarCache>& avatars) {
    for (const RawApp& app : apps) {
        if (!app.executable_name || classifiers.contains(app.id)) continue;
        const bool chromium = std::find(chromium_executables.begin(), chromium_executables.end(),
                                        *app.executable_name) != chromium_executables.end();
        if (chromium) classifiers.emplace(app.id, make_classifier(bridge, avatars, false));
    }
}

std::vector<RawApp> apps_by_recent_use(const DaemonCache& daemon) {
    auto& histories = daemon.platform_state()->histories;
    // A copy, because both sorts below reorder in place and the published snapshot must stay as it
    // is.
    std::vector<RawApp> apps = *daemon.snapshot();
    platform_macos::enumerate::sort_by_mru(histories, apps);
    platform_macos::enumerate::sort_windows_by_focus_recency(histories, apps);
    return apps;
}

// Without a spaces value the entries become the top level themselves. With one, even an empty one,
// they go under a Windows group beside a Spaces group, and the state is expanded once from that
// root.
SwitcherState open_state(std::vector<Entry> entries, std::optional<std::vector<Entry>> spaces) {
    if (!spaces) return SwitcherState(std::move(entries));
    using switcher_core::entry::Group;
    Group windows("mode::windows", "Windows", {}, std::move(entries));
    windows.is_mode_group = true;
    Group spaces_group("mode::spaces", "Spaces", {}, std::move(*spaces));
    spaces_group.is_mode_group = true;
    std::vector<Entry> root;
    root.reserve(2);
    root.emplace_back(std::move(windows));
    root.emplace_back(std::move(spaces_group));
    SwitcherState state(std::move(root));
    state.expand();
    return state;
}

// Walks the focus history from its second item and takes the first window that is still listed in
// apps. That window goes to the front of its app, and the app to the second place. If nothing
// matches, the order stays unchanged.
void bring_last_window_forward(std::vector<RawApp>& apps,
                               const platform_macos::enumerate::WindowFocusHistory& history) {
    // With fewer than two items there is no earlier window to return to.
    if (history.size() < 2) return;
    for (std::size_t p = 1; p < history.size(); ++p) {
        const std::string& app_id = history[p].first;
        const std::string& window_id = history[p].second;
        auto app = std::find_if(apps.begin(), apps.end(), [&](const RawApp& a) { return a.id == app_id; });
        if (app == apps.end()) continue;
        const bool listed =
            std::any_of(app->windows.begin(), app->windows.end(), [&](const auto& w) { return w.id == window_id; });
        if (!listed) continue;
        // The first entry is where the user is now; one step on is where a
        // quick switch lands, so the remembered window goes there.
        const auto target = apps.size() >= 2 ? apps.begin() + 1 : apps.begin();
        // Each rotation shifts only the apps between the two places and keeps their order. For
        // apps A, B, C a match in C gives A, C, B, and a match in A gives B, A, C. A match already
        // in second place needs no move.
        if (app < target) {
            std::rotate(app, app + 1, target + 1);
        } else if (app > target) {
            std::rotate(target, app, app + 1);
        }
        // The rotation moved values, not iterators, so target now holds the matched app. The app
        // iterator may point at a different one by this time.
        platform_macos::enumerate::float_last_window_to_front(target->windows, window_id);
        return;
    }
}

std::string top_level_apps_text(const std::vector<RawApp>& apps) {
    std::string out = "[";
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (i > 0) out += ", ";
        out += '(';
        debug_quote::append_quoted(out, apps[i].id);
        out += ", ";
        out += std::to_string(apps[i].windows.size());
        out += ')';
    }
    out += ']';
    return out;
}

void Worker::show(std::optional<LaneTarget> lane) {
    // fetch_add returns the old value, hence the + 1: a counter at 4 becomes 5 and this session is
    // 5. From here on, results that carry 4 are dropped as stale.
    const std::uint64_t generation = context_.generation->fetch_add(1, std::memory_order_seq_cst) + 1;
    auto& histories = context_.daemon.platform_state()->histories;

    std::optional<std::string> frontmost = platform_macos::enumerate::frontmost_app_id();
    // Recorded before apps_by_recent_use sorts by these histories, so the order accounts for the
    // app in front now.
    if (frontmost) platform_macos::enumerate::record_frontmost(histories, *frontmost);

    context_.services.show_overlay(context_.generation, generation);

    icon_cache_.start_session();
    // Marks of the previous session have to go here: icon_captured drops stale results before it
    // erases their id, so a leftover mark would never be cleared by its own result.
    icons_in_flight_.clear();
    context_.services.log_and_reset_tab_visual_counters();

    std::vector<RawApp> apps = apps_by_recent_use(context_.daemon);

    GroupingConfig config;
    {
        auto guard = context_.settings.config->lock();
        // Settings are copied under the lock, so it is not held while the tree is built.
        config = *guard;
    }

    if (config.remember_last == switcher_core::raw::RememberLast::LastWindow) {
        platform_macos::enumerate::WindowFocusHistory focus;
        {
            auto guard = histories.window_focus.lock();
            focus = *guard;
        }
        // Has to follow the recency sort, whose order it overrides, and precede build_entries,
        // which takes the apps away.
        bring_last_window_forward(apps, focus);
    }

    applog::log_line("korvel[switcher]: top-level apps this session = " + top_level_apps_text(apps));

    add_browser_classifiers(classifiers_, apps, context_.bridge, context_.avatars);
    std::vector<Entry> entries = switcher_core::build::build_entries(std::move(apps), config, classifiers_);

    {
        auto show_settings = context_.settings.show_settings_entry->lock();
        // Added after the apps, so it comes last in the list, or last inside the Windows group
        // when the Spaces layer is on.
        if (*show_settings) entries.emplace_back(switcher_core::entry::settings_entry());
    }

    bool spaces_layer = false;
    {
        auto guard = context_.settings.enable_spaces_layer->lock();
        spaces_layer = *guard;
    }
    std::optional<std::vector<Entry>> spaces;
    // Stays empty when the layer is off, which makes open_state build the flat form.
    if (spaces_layer) spaces = context_.services.build_spaces_children(context_.daemon, config, classifiers_);
    std::optional<SwitcherState> opened(open_state(std::move(entries), std::move(spaces)));
    // Refers into opened, so it must not be used after opened is moved into session_ at the end.
    SwitcherState& state = *opened;

    if (lane) {
        std::optional<std::string_view> front;
        if (frontmost) front = *frontmost;
        switcher_core::lane::navigate_to_lane(state, *lane, front);
    }

    // With a cached listing the tabs are in place before the first refresh. Otherwise they are
    // requested under this generation, and tabs_ready can add them to the open session later.
    if (show_browser_tabs_under_windows().load()) {
        if (std::optional<AgedListing> cached = context_.services.cached_tabs_with_age()) {
            // A new snapshot is needed because apps was moved into build_entries.
            auto fresh = context_.daemon.snapshot();
            state.set_row_tabs(context_.services.assign_tabs_with_visuals(
                *fresh, cached->listing, cached->age, context_.bridge, context_.sender, generation));
        } else {
            context_.services.request_browser_tabs(context_.sender, generation);
        }
    }

    // Drops the old previews together with their in-flight marks. preview_captured ignores stale
    // results before clearing a mark, so one left over from an earlier session would stay set. The
    // reset comes before refresh, which works for the new session.
    previews_ = PreviewSession{};
    refresh(state, generation);
    // The previous session, if any, is replaced without being closed.
    session_ = std::move(opened);
}

}  // namespace switcher::worker
