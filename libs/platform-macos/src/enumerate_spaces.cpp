/*
 * Lists the windows of the given Spaces, grouped by running application. Window-server entries are
 * filtered and grouped by process, then names and accessibility elements are gathered once for all
 * Spaces, windows without a suitable element are dropped, and the rest are attached to
 * applications. Each phase works on what an earlier one built, so windows_for_spaces_inner runs
 * them in a fixed order. Element scans, launch hints and application details go through the
 * callbacks in SpaceListingSources, which space_listing_sources binds to the platform state.
 */
#include "platform_macos/enumerate_spaces.hpp"

#include <algorithm>
#include <utility>

#include "cf_util.hpp"
#include "log_text.hpp"
#include "platform_macos/ax.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/enumerate.hpp"
#include "platform_macos/enumerate_icons.hpp"
#include "platform_macos/enumerate_launch_args.hpp"

namespace platform_macos::enumerate {

namespace lt = log_text;
using cgs::WindowServerWindow;
using switcher_core::raw::RawApp;
using switcher_core::raw::RawWindow;

namespace {

// Kept windows of one Space, by process in order of first appearance.
using Grouping = std::vector<std::pair<pid_t, std::vector<WindowServerWindow>>>;

struct Groupings {
    // Kept apart from by_space because that map iterates by id, not in the order the Spaces came
    // in.
    std::vector<std::uint64_t> space_order;  // first appearance
    std::map<std::uint64_t, Grouping> by_space;
};

// The window-server names and accessibility elements of every kept window.
struct Backing {
    std::map<std::uint32_t, std::string> names;
    // Holds the elements for the whole listing; accept_windows works with borrowed references to
    // them.
    std::map<pid_t, WindowElementMap> elements;
};

// Space id -> process id -> the windows the accessibility interface backs.
using Accepted = std::map<std::uint64_t, std::map<pid_t, std::vector<RawWindow>>>;

std::string tuple_described(const WindowServerWindow& w) {
    return "(" + std::to_string(w.window_id) + ", " + std::to_string(w.pid) + ", " + std::to_string(w.level) + ", " +
           lt::float_text(w.bounds.width) + ", " + lt::float_text(w.bounds.height) + ")";
}

std::string tuple_dropped(const WindowServerWindow& w) {
    return "(" + std::to_string(w.window_id) + ", " + std::to_string(w.level) + ", " + lt::float_text(w.bounds.width) +
           ", " + lt::float_text(w.bounds.height) + ")";
}

struct ProcessCounts {
    // candidates equals accepted + no_ax_backing + wrong_subrole, while blank_title_kept is a part
    // of accepted: 5 candidates with 1 unbacked and 1 of the wrong subrole leave 3 accepted.
    std::size_t candidates = 0, accepted = 0, no_ax_backing = 0, wrong_subrole = 0, blank_title_kept = 0;
};

// Phase 1: per Space, the ordinary windows by process.
Groupings group_by_space(sys::CGSConnectionID cid, const std::vector<std::uint64_t>& space_ids) {
    Groupings out;
    for (std::uint64_t sid : space_ids) {
        const std::string space = std::to_string(sid);
        // Asked for one Space at a time, so that every window id returned can be tied to sid.
        const auto wids = cgs::window_ids_for_spaces(cid, {sid});
        lt::emit("korvel[spaces-windows]: space_id=" + space + " window_ids_for_spaces -> " +
                 std::to_string(wids.size()) + " wids: " +
                 lt::bracketed(wids, [](std::uint32_t w) { return std::to_string(w); }));
        // A Space left out here or after the filter below is absent from the final map, rather
        // than present with an empty list.
        if (wids.empty()) continue;
        const auto described = cgs::query_windows(cid, wids);
        lt::emit("korvel[spaces-windows]: space_id=" + space + " query_windows -> " +
                 std::to_string(described.size()) + " entries: " + lt::bracketed(described, tuple_described));
        std::vector<WindowServerWindow> kept, dropped;
        for (const auto& w : described) (cgs::passes_level_and_size(w) ? kept : dropped).push_back(w);
        lt::emit("korvel[spaces-windows]: space_id=" + space + " after level/size filter: " +
                 std::to_string(kept.size()) + " kept, " + std::to_string(dropped.size()) +
                 " dropped: " + lt::bracketed(dropped, tuple_dropped));
        if (kept.empty()) continue;
        Grouping grouping;
        for (auto& w : kept) {
            // A linear search keeps processes in order of first appearance: windows of pids 50,
            // 70, 50 become the groups 50 (two windows) and 70 (one).
            auto it = std::find_if(grouping.begin(), grouping.end(), [&](const auto& g) { return g.first == w.pid; });
            if (it == grouping.end()) {
                grouping.emplace_back(w.pid, std::vector<WindowServerWindow>{});
                // emplace_back may have moved the storage, so the iterator is taken anew.
                it = std::prev(grouping.end());
            }
            it->second.push_back(std::move(w));
        }
        // Checked before the assignment creates the key, so a repeated Space id enters space_order
        // once; its later grouping replaces the earlier.
        if (!out.by_space.count(sid)) out.space_order.push_back(sid);
        out.by_space[sid] = std::move(grouping);
    }
    return out;
}

// Phase 2: names and accessibility elements, once for all Spaces.
Backing find_backing(const Groupings& groupings, const SpaceListingSources& sources) {
    // Sets merge a window that shows up on several Spaces, so each process is scanned once for all
    // its windows. A process with windows 7 and 8 on one Space and 8 on another gives the targets
    // {7, 8} and a space count of 2.
    std::map<pid_t, std::set<std::uint32_t>> wids_by_pid;
    std::map<pid_t, std::size_t> spaces_by_pid;
    std::set<std::uint32_t> all_wids;
    for (const auto& [sid, grouping] : groupings.by_space) {
        for (const auto& [pid, windows] : grouping) {
            ++spaces_by_pid[pid];
            for (const auto& w : windows) {
                wids_by_pid[pid].insert(w.window_id);
                all_wids.insert(w.window_id);
            }
        }
    }
    Backing out;
    out.names = cgs::window_names_by_id(all_wids);
    lt::emit("korvel[spaces-windows]: kCGWindowName fallback -- " + std::to_string(all_wids.size()) +
             " candidate wid(s) across every pid, " + std::to_string(out.names.size()) + " resolved");
    for (const auto& [pid, wids] : wids_by_pid) {
        WindowElementMap found;
        // Without this callback found stays empty, and every window of the process is later
        // counted as no_ax_backing.
        if (sources.window_elements) found = sources.window_elements(pid, wids);
        lt::emit("korvel[spaces-windows]: pid=" + std::to_string(pid) + " consolidated scan across " +
                 std::to_string(spaces_by_pid[pid]) + " space(s), targets=" + std::to_string(wids.size()) +
                 " batch_scan_found=" + std::to_string(found.size()));
        out.elements.emplace(pid, std::move(found));
    }
    return out;
}

// Phase 3, one process on one Space: the windows that the accessibility interface backs.
std::vector<RawWindow> accept_windows(std::uint64_t sid, pid_t pid, const std::vector<WindowServerWindow>& windows,
                                      const WindowElementMap& elements,
                                      const std::map<std::uint32_t, std::string>& names,
                                      const KnownTitles& known_titles,
                                      const std::optional<LaunchProfileHint>& hint) {
    const std::string space = std::to_string(sid);
    ProcessCounts counts;
    counts.candidates = windows.size();
    std::vector<RawWindow> accepted;
    for (const auto& w : windows) {
        auto el = elements.find(w.window_id);
        if (el == elements.end() || !el->second) {
            ++counts.no_ax_backing;
            continue;
        }
        const sys::AXUIElementRef element = el->second.get();
        const auto subrole = ax::string_attribute(element, "AXSubrole");
        // The subrole decides; the role is read just for the log line of a rejected window.
        if (!cgs::is_window_subrole(subrole)) {
            ++counts.wrong_subrole;
            const auto role = ax::string_attribute(element, "AXRole");
            lt::emit("korvel[spaces-windows]: space_id=" + space + " pid=" + std::to_string(pid) +
                     " wid=" + std::to_string(w.window_id) + " rejected, role=" + lt::optional_quoted(role) +
                     " subrole=" + lt::optional_quoted(subrole));
            continue;
        }
        RawWindow raw;
        raw.id = std::to_string(w.window_id);
        std::optional<std::string_view> known;
        // A title the caller already knows is offered to window_server_title along with the
        // window-server names and the element; with no entry, known stays empty.
        if (auto it = known_titles.find(raw.id); it != known_titles.end()) known = it->second;
        raw.title = window_server_title(w, element, names, known);
        // A blank title is no reason to drop the window: attach_to_apps fills in the application's
        // display name.
        if (lt::is_blank(raw.title)) ++counts.blank_title_kept;
        raw.minimized = ax::bool_attribute(element).value_or(false);
        raw.bounds = w.bounds;
        raw.space_id = sid;
        raw.launch_profile_hint = hint;
        accepted.push_back(std::move(raw));
        ++counts.accepted;
    }
    lt::emit("korvel[spaces-windows]: space_id=" + space + " pid=" + std::to_string(pid) +
             " candidates=" + std::to_string(counts.candidates) + " accepted=" + std::to_string(counts.accepted) +
             " no_ax_backing=" + std::to_string(counts.no_ax_backing) +
             " wrong_subrole=" + std::to_string(counts.wrong_subrole) +
             " blank_title_kept=" + std::to_string(counts.blank_title_kept));
    return accepted;
}

// Phase 3: every Space and process.
Accepted accept_all(Groupings& groupings, Backing& backing, const KnownTitles& known_titles,
                    const SpaceListingSources& sources) {
    // One launch hint lookup per process, however many Spaces it is on. A nullopt answer is stored
    // too, so a process without a hint is not asked again.
    std::map<pid_t, std::optional<LaunchProfileHint>> hints;
    Accepted out;
    for (std::uint64_t sid : groupings.space_order) {
        for (const auto& [pid, windows] : groupings.by_space[sid]) {
            auto hint_it = hints.find(pid);
            if (hint_it == hints.end()) {
                hint_it = hints.emplace(pid, sources.launch_profile_hint ? sources.launch_profile_hint(pid)
                                                                         : std::nullopt).first;
            }
            // find_backing made an entry for every grouped pid, so operator[] finds one here and
            // adds none.
            auto accepted = accept_windows(sid, pid, windows, backing.elements[pid], backing.names, known_titles,
                                           hint_it->second);
            // Processes with nothing accepted are left out, so attach_to_apps makes no empty
            // application for them.
            if (!accepted.empty()) out[sid][pid] = std::move(accepted);
        }
    }
    return out;
}

// Phase 4: attach the windows to their running applications.
SpaceWindowsMap attach_to_apps(const std::vector<std::uint64_t>& space_order, Accepted& accepted,
                               const SpaceListingSources& sources) {
    SpaceWindowsMap result;
    // Fetched on the first Space that has accepted windows and reused for the rest, so every Space
    // is matched against the same list.
    std::optional<std::vector<sys::NSRunningApplicationRef>> running;
    const pid_t self = sys::NSProcessInfo_processIdentifier();
    for (std::uint64_t sid : space_order) {
        std::vector<RawApp> apps;
        auto space_it = accepted.find(sid);
        if (space_it != accepted.end()) {
            if (!running) {
                running.emplace();
                for (sys::CFTypeRef item : cf_util::array_items(sys::NSWorkspace_runningApplications())) {
                    running->push_back(static_cast<sys::NSRunningApplicationRef>(item));
                }
            }
            auto& by_pid = space_it->second;
            // Applications follow the order of the running list, not of the windows. Windows whose
            // pid is not in that list stay behind in by_pid and do not reach the result.
            for (sys::NSRunningApplicationRef app : *running) {
                const pid_t pid = sys::NSRunningApplication_processIdentifier(app);
                // Applications without a process id report -1. This process's own windows are left
                // out of the listing.
                if (pid < 0 || pid == self) continue;
                auto list_it = by_pid.find(pid);
                if (list_it == by_pid.end()) continue;
                std::vector<RawWindow> windows = std::move(list_it->second);
                // The list was moved from, so its entry goes too; a second running entry with this
                // pid then finds nothing.
                by_pid.erase(list_it);

                std::string id = sources.app_identifier ? sources.app_identifier(app, pid) : app_identifier(app, pid);
                std::optional<std::string> executable =
                    sources.app_executable_name ? sources.app_executable_name(app) : app_executable_name(app);
                sys::CFStringRef localized = sys::NSRunningApplication_localizedName(app);
                std::string display_name = localized ? ax::utf8_from_cf(localized) : id;
                for (auto& w : windows) {
                    if (lt::is_blank(w.title)) w.title = display_name;
                }
                // Processes that share an identifier become one application on this Space. Windows
                // of a later one are appended, and the icon, display name and executable name of
                // the first stay.
                auto same = std::find_if(apps.begin(), apps.end(), [&](const RawApp& a) { return a.id == id; });
                if (same != apps.end()) {
                    for (auto& w : windows) same->windows.push_back(std::move(w));
                    continue;
                }
                RawApp raw;
                // The icon is fetched before id and display_name are moved away below, because the
                // callback reads both.
                raw.icon = sources.app_icon ? sources.app_icon(app, id, display_name) : ImageRef();
                raw.id = std::move(id);
                raw.display_name = std::move(display_name);
                raw.windows = std::move(windows);
                raw.executable_name = std::move(executable);
                apps.push_back(std::move(raw));
            }
        }
        // Stored even when apps is empty, so a Space whose windows were all rejected maps to an
        // empty list.
        result[sid] = std::move(apps);
    }
    return result;
}

}  // namespace

SpaceListingSources space_listing_sources(state::PlatformState& state) {
    SpaceListingSources sources;
    // The callbacks hold a reference to state, so state must outlive the returned sources.
    sources.window_elements = [&state](pid_t pid, const std::set<std::uint32_t>& numbers) {
        WindowElementMap out;
        for (auto& [number, element] :
             cgs::window_map_by_remote_token_scan(state.window_cache, state.candidate_ids, pid, numbers)) {
            out.emplace(number, std::move(element));
        }
        return out;
    };
    sources.launch_profile_hint = [](pid_t pid) { return launch_profile_hint_for_pid(pid); };
    sources.app_identifier = [](sys::NSRunningApplicationRef app, pid_t pid) { return app_identifier(app, pid); };
    sources.app_executable_name = [](sys::NSRunningApplicationRef app) { return app_executable_name(app); };
    sources.app_icon = [&state](sys::NSRunningApplicationRef app, const std::string& id,
                                const std::string& display_name) {
        return cached_icon(state.icon_cache, app, id, display_name, false);
    };
    return sources;
}

SpaceWindowsMap windows_for_spaces_inner(sys::CGSConnectionID cid, const std::vector<std::uint64_t>& space_ids,
                                         const KnownTitles& known_titles, const SpaceListingSources& sources) {
    Groupings groupings = group_by_space(cid, space_ids);
    // With no candidate windows the scans and the running-application query are skipped.
    if (groupings.by_space.empty()) return {};
    Backing backing = find_backing(groupings, sources);
    Accepted accepted = accept_all(groupings, backing, known_titles, sources);
    return attach_to_apps(groupings.space_order, accepted, sources);
}

}  // namespace platform_macos::enumerate
