// Results of the work the worker started, matched to the session by
// generation, and the debug snapshot.

#include <chrono>
#include <string>

#include "applog/log.hpp"
#include "debug_quote.hpp"
#include "switcher/worker.hpp"

namespace switcher::worker {

namespace {

// Age given to a listing that came with its message while the cache holds none, so it is passed on
// as an hour old.
constexpr std::chrono::seconds unknown_listing_age{3600};

}  // namespace

// Stores a finished window capture and redraws the session. The generation check comes before
// everything else, so a result from an earlier session neither clears the current in-flight mark
// nor lands among the current previews.
void Worker::preview_captured(PreviewCaptured message) {
    if (message.generation != current_generation()) {
        applog::log_line(
            "korvel[preview]: discarding stale capture result for window_id=" + std::to_string(message.window_id) +
            " (generation " + std::to_string(message.generation) + " != current)");
        return;
    }
    // Cleared only if the mark still names this window, since it may by now belong to a capture of
    // another one. This runs before the image is looked at, so a capture that produced nothing
    // releases the mark too.
    if (previews_.capture_in_flight == message.window_id) previews_.capture_in_flight.reset();
    if (!message.preview) {
        applog::log_line("korvel[preview]: async capture for window_id=" + std::to_string(message.window_id) +
                         " produced no image");
    } else {
        applog::log_line("korvel[preview]: async capture ready for window_id=" + std::to_string(message.window_id) +
                         ", data_uri len=" + std::to_string(message.preview->data_uri.size()));
        // The log line above reads the size of data_uri, so it has to stay ahead of this move. An
        // older preview of the same window is replaced.
        previews_.previews.insert_or_assign(message.window_id, std::move(*message.preview));
    }
    if (session_) refresh(*session_, current_generation());
}

void Worker::icon_captured(IconCaptured message) {
    if (message.generation != current_generation()) {
        applog::log_line("korvel[icon]: discarding stale capture result for id=" + message.id + " (generation " +
                         std::to_string(message.generation) + " != current)");
        return;
    }
    // The id leaves the in-flight set only for a current result. A stale one has returned above,
    // because the same id may have been requested again since.
    icons_in_flight_.erase(message.id);
    icon_cache_.set_resolved(message.id, message.image);
    // Refreshed once the icons that came with it are applied too.
    if (session_) refresh_owed_ = true;
}

void Worker::icon_thread_not_started(const IconThreadNotStarted& message) {
    // Stale: the id may be in flight again for the session that followed.
    if (message.generation != current_generation()) return;
    // No refresh: the snapshot would ask for the same thread at once. The
    // next one that still misses the icon asks again.
    icons_in_flight_.erase(message.id);
}

void Worker::space_preview_ready(SpacePreviewReady message) {
    if (message.generation != current_generation()) {
        applog::log_line("korvel[preview]: discarding stale space preview result for space_id=" +
                         debug_quote::quoted(message.space_id) + " (generation " + std::to_string(message.generation) +
                         " != current)");
        return;
    }
    // Same rule as for windows: another space may hold the mark by now, and then it stays.
    if (previews_.space_capture_in_flight == message.space_id) previews_.space_capture_in_flight.reset();
    applog::log_line("korvel[preview]: space preview ready for space_id=" + debug_quote::quoted(message.space_id) +
                     ", " + std::to_string(message.tiles.size()) + " tiles");
    previews_.space_previews.insert_or_assign(message.space_id, std::move(message.tiles));
    if (session_) refresh(*session_, current_generation());
}

// BrowserTabsReady carries its listing; TabVisualsReady applies the cached one.
void Worker::tabs_ready(std::uint64_t generation, std::optional<TabListing> listing) {
    // The cache is read even when the message brings its own listing, because the age comes only
    // from here. A message listing with a cache aged 5 s is used with 5 s; with an empty cache it
    // gets unknown_listing_age.
    std::optional<AgedListing> cached = context_.services.cached_tabs_with_age();
    if (!listing) {
        if (!cached) return;
        listing = cached->listing;
    }
    // The listing may arrive after the session ended or after another one opened; neither case may
    // touch the state.
    if (generation != current_generation() || !session_) return;
    SwitcherState& state = *session_;
    // Two separate settings decide, depending on whether a search is active at this moment, not
    // when the tabs were requested.
    const bool wanted =
        state.search_active() ? include_browser_tabs_in_search().load() : show_browser_tabs_under_windows().load();
    if (!wanted) return;

    auto apps = context_.daemon.snapshot();
    const std::chrono::nanoseconds age = cached ? cached->age : std::chrono::nanoseconds(unknown_listing_age);
    TabMap map =
        context_.services.assign_tabs_with_visuals(*apps, *listing, age, context_.bridge, context_.sender, generation);
    if (!state.search_active()) {
        state.set_row_tabs(std::move(map));
    } else {
        state.search_tabs = std::move(map);
        // The id is copied out because refresh_search runs before it is compared. Without
        // restoring it, tabs arriving in mid-search could move the selection away from the entry
        // the user had picked.
        std::optional<std::string> selected_id;
        if (const auto* entry = state.frames()[state.current()].selected_entry()) selected_id = entry->id();
        state.refresh_search();
        if (selected_id) {
            // The id is looked up in the first frame, and the first match wins. If the entry is no
            // longer there, the selection stays where refresh_search left it.
            const auto row = state.frames()[0].entries;
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (row[i].id() == *selected_id) {
                    state.select_at(0, i);
                    break;
                }
            }
        }
    }
    refresh(state, generation);
}

void Worker::debug_snapshot(const DebugSnapshotRequest& request) {
    auto apps = context_.daemon.snapshot();
    // Adds to the worker's own classifiers_, so a browser first seen here keeps its classifier for
    // later sessions.
    add_browser_classifiers(classifiers_, *apps, context_.bridge, context_.avatars);

    dto::DebugSnapshotDto out;
    out.windows_mode_apps.reserve(apps->size());
    for (const RawApp& app : *apps) out.windows_mode_apps.push_back(dto::raw_app_to_debug_dto(app, classifiers_));

    auto spaces = context_.daemon.spaces_snapshot();
    auto space_windows = context_.daemon.spaces_windows_snapshot();
    for (const auto& space : *spaces) {
        dto::DebugSpaceDto& s = out.spaces.emplace_back();
        s.id = std::to_string(space.id);
        s.kind = space.kind.to_string();
        // A space without an entry in the window map is still reported, with an empty app list.
        if (auto found = space_windows->find(space.id); found != space_windows->end()) {
            for (const RawApp& app : found->second) s.apps.push_back(dto::raw_app_to_debug_dto(app, classifiers_));
        }
    }
    {
        auto config = context_.settings.config->lock();
        out.grouping_config = *config;
    }
    out.generated_at_unix_ms = dto::unix_millis(std::chrono::system_clock::now());
    request.reply.send(std::move(out));
}

}  // namespace switcher::worker
