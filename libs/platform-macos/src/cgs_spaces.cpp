#include "platform_macos/spaces.hpp"

#include <algorithm>
#include <utility>

#include "cf_util.hpp"
#include "log_text.hpp"
#include "macos_sys/dispatch.hpp"
#include "platform_macos/ax.hpp"
#include "platform_macos/cgs.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/enumerate.hpp"
#include "platform_macos/sync.hpp"

namespace platform_macos::cgs {

namespace lt = log_text;

SpaceKind SpaceKind::from_raw(std::int32_t raw) {
    switch (raw) {
        case 0: return user();
        case 1:
        case 4: return fullscreen();
        case 2: return system();
        default: return unknown(raw);
    }
}

std::string SpaceKind::to_string() const {
    switch (tag_) {
        case Tag::User: return "User";
        case Tag::Fullscreen: return "Fullscreen";
        case Tag::System: return "System";
        case Tag::Unknown: break;
    }
    return "Unknown(" + std::to_string(raw_) + ")";
}

bool passes_level_and_size(const WindowServerWindow& window) {
    // Comparisons with NaN are false, so a size that is not a number fails.
    return window.level == 0 && window.bounds.width > 100.0 && window.bounds.height > 50.0;
}

std::optional<sys::CGSConnectionID> main_connection_id() {
    auto fn = cgs::resolve_main_connection_id();
    if (!fn) return std::nullopt;
    return fn();
}

std::vector<WindowServerWindow> query_windows(sys::CGSConnectionID cid, const std::vector<std::uint32_t>& window_ids) {
    std::vector<WindowServerWindow> out;
    if (window_ids.empty()) return out;
    const auto query_fn = cgs::resolve_window_query_windows();
    const auto copy_windows = cgs::resolve_window_query_result_copy_windows();
    const auto advance = cgs::resolve_window_iterator_advance();
    const auto get_id = cgs::resolve_window_iterator_get_window_id();
    const auto get_pid = cgs::resolve_window_iterator_get_pid();
    const auto get_level = cgs::resolve_window_iterator_get_level();
    const auto copy_title = cgs::resolve_window_iterator_copy_title();
    const auto get_bounds = cgs::resolve_window_iterator_get_bounds();
    if (!query_fn || !copy_windows || !advance || !get_id || !get_pid || !get_level || !copy_title || !get_bounds) {
        return out;
    }
    auto array = cf_util::int64_array(window_ids);
    auto query = sys::adopt(query_fn(cid, array.get(), static_cast<std::int32_t>(window_ids.size())));
    if (!query) return out;
    auto iterator = sys::adopt(copy_windows(query.get()));
    if (!iterator) return out;
    out.reserve(window_ids.size());
    while (advance(iterator.get())) {
        WindowServerWindow w;
        w.window_id = get_id(iterator.get());
        w.pid = get_pid(iterator.get());
        w.level = get_level(iterator.get());
        if (auto title = sys::adopt(copy_title(iterator.get()))) w.title = ax::utf8_from_cf(title.get());
        const sys::CGRect r = get_bounds(iterator.get());
        w.bounds = {r.origin.x, r.origin.y, r.size.width, r.size.height};
        out.push_back(std::move(w));
    }
    return out;
}

namespace {

// The main display's UUID as a platform string; empty when it has none.
sys::CFRef<sys::CFStringRef> main_display_uuid_string() {
    auto uuid = sys::adopt(sys::CGDisplayCreateUUIDFromDisplayID(sys::CGMainDisplayID()));
    if (!uuid) return {};
    return sys::adopt(sys::CFUUIDCreateString(sys::kCFAllocatorDefault, uuid.get()));
}

// The current Space of the main display. The window server answers 0 when it
// has none for the display; no Space has that id, so 0 means none.
std::optional<std::uint64_t> current_space_id(sys::CGSConnectionID cid, sys::CFStringRef main_uuid) {
    const auto get_current = cgs::resolve_managed_display_get_current_space();
    if (!main_uuid || !get_current) return std::nullopt;
    const std::uint64_t id = get_current(cid, main_uuid);
    if (id == 0) return std::nullopt;
    return id;
}

// Every "id64" of a display's "Spaces" that reads as a signed 64-bit integer.
std::vector<std::uint64_t> display_space_ids(sys::CFTypeRef display) {
    std::vector<std::uint64_t> ids;
    const auto spaces_key = ax::cf_string("Spaces");
    const auto id_key = ax::cf_string("id64");
    for (sys::CFTypeRef space : cf_util::array_items(cf_util::dict_value(display, spaces_key.get()))) {
        if (auto id = cf_util::int64_value(cf_util::dict_value(space, id_key.get()))) {
            ids.push_back(static_cast<std::uint64_t>(*id));
        }
    }
    return ids;
}

sync::Mutex<std::set<std::int32_t>>& space_kind_log() {
    static sync::Mutex<std::set<std::int32_t>> log("space kind log");
    return log;
}

SpaceKind space_kind(sys::CGSConnectionID cid, std::uint64_t space_id) {
    const auto get_type = cgs::resolve_space_get_type();
    if (!get_type) return SpaceKind::unknown(-1);
    const std::int32_t raw = get_type(cid, space_id);
    bool first_time = false;
    {
        auto logged = space_kind_log().lock();
        first_time = logged->insert(raw).second;
    }
    if (first_time) {
        lt::emit("korvel[cgs-space-kind]: CGSSpaceGetType(space_id=" + std::to_string(space_id) + ") -> " +
                 std::to_string(raw) + " (first time this raw value has been seen)");
    }
    return SpaceKind::from_raw(raw);
}

}  // namespace

SpaceIdsAndCurrent all_space_ids_and_current(sys::CGSConnectionID cid) {
    SpaceIdsAndCurrent out;
    if (const auto copy_spaces = cgs::resolve_copy_managed_display_spaces()) {
        auto displays = sys::adopt(copy_spaces(cid));
        for (sys::CFTypeRef display : cf_util::array_items(displays.get())) {
            for (std::uint64_t id : display_space_ids(display)) out.space_ids.push_back(id);
        }
    }
    auto uuid = main_display_uuid_string();
    out.current = current_space_id(cid, uuid.get());
    return out;
}

std::vector<std::uint32_t> window_ids_for_spaces(sys::CGSConnectionID cid, const std::vector<std::uint64_t>& space_ids) {
    std::vector<std::uint32_t> out;
    const auto copy_windows = cgs::resolve_copy_windows_with_options_and_tags();
    if (space_ids.empty() || !copy_windows) return out;
    auto array = cf_util::int64_array(space_ids);
    std::uint64_t set_tags = 0;
    std::uint64_t clear_tags = 0;
    auto result = sys::adopt(copy_windows(cid, 0, array.get(), 0, &set_tags, &clear_tags));
    for (sys::CFTypeRef item : cf_util::array_items(result.get())) {
        if (auto n = cf_util::int64_value(item)) out.push_back(static_cast<std::uint32_t>(*n));
    }
    return out;
}

std::map<std::uint32_t, std::string> window_names_by_id(const std::set<std::uint32_t>& window_ids) {
    std::map<std::uint32_t, std::string> out;
    if (window_ids.empty()) return out;
    auto list = sys::adopt(sys::CGWindowListCopyWindowInfo(sys::kCGWindowListOptionAll, sys::kCGNullWindowID));
    for (sys::CFTypeRef info : cf_util::array_items(list.get())) {
        auto number = cf_util::int64_value(cf_util::dict_value(info, sys::kCGWindowNumber));
        if (!number || *number < 0 || *number > static_cast<std::int64_t>(UINT32_MAX)) continue;
        const auto wid = static_cast<std::uint32_t>(*number);
        if (!window_ids.count(wid)) continue;
        sys::CFTypeRef name = cf_util::dict_value(info, sys::kCGWindowName);
        if (!cf_util::is(name, sys::CFStringGetTypeID())) continue;
        std::string text = ax::utf8_from_cf(static_cast<sys::CFStringRef>(name));
        if (!lt::is_blank(text)) out[wid] = std::move(text);
    }
    return out;
}

}  // namespace platform_macos::cgs

namespace platform_macos::enumerate {

namespace lt = log_text;
using cgs::WindowServerWindow;
using switcher_core::raw::RawApp;
using switcher_core::raw::RawWindow;

namespace {

// Kept windows of one Space, by process in order of first appearance.
using Grouping = std::vector<std::pair<pid_t, std::vector<WindowServerWindow>>>;

std::string tuple_described(const WindowServerWindow& w) {
    return "(" + std::to_string(w.window_id) + ", " + std::to_string(w.pid) + ", " + std::to_string(w.level) + ", " +
           lt::float_text(w.bounds.width) + ", " + lt::float_text(w.bounds.height) + ")";
}

std::string tuple_dropped(const WindowServerWindow& w) {
    return "(" + std::to_string(w.window_id) + ", " + std::to_string(w.level) + ", " + lt::float_text(w.bounds.width) +
           ", " + lt::float_text(w.bounds.height) + ")";
}

struct ProcessCounts {
    std::size_t candidates = 0, accepted = 0, no_ax_backing = 0, wrong_subrole = 0, blank_title_kept = 0;
};

}  // namespace

SpaceWindowsMap windows_for_spaces_inner(sys::CGSConnectionID cid, const std::vector<std::uint64_t>& space_ids,
                                         const KnownTitles& known_titles, const SpaceListingSources& sources) {
    // Phase 1: per Space, the ordinary windows by process.
    std::vector<std::uint64_t> space_order;
    std::map<std::uint64_t, Grouping> groupings;
    for (std::uint64_t sid : space_ids) {
        const std::string space = std::to_string(sid);
        const auto wids = cgs::window_ids_for_spaces(cid, {sid});
        lt::emit("korvel[spaces-windows]: space_id=" + space + " window_ids_for_spaces -> " +
                 std::to_string(wids.size()) + " wids: " +
                 lt::bracketed(wids, [](std::uint32_t w) { return std::to_string(w); }));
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
            auto it = std::find_if(grouping.begin(), grouping.end(), [&](const auto& g) { return g.first == w.pid; });
            if (it == grouping.end()) {
                grouping.emplace_back(w.pid, std::vector<WindowServerWindow>{});
                it = std::prev(grouping.end());
            }
            it->second.push_back(std::move(w));
        }
        if (!groupings.count(sid)) space_order.push_back(sid);
        groupings[sid] = std::move(grouping);
    }
    SpaceWindowsMap result;
    if (groupings.empty()) return result;

    // Phase 2: names and accessibility elements, once for all Spaces.
    std::map<pid_t, std::set<std::uint32_t>> wids_by_pid;
    std::map<pid_t, std::size_t> spaces_by_pid;
    std::set<std::uint32_t> all_wids;
    for (const auto& [sid, grouping] : groupings) {
        for (const auto& [pid, windows] : grouping) {
            ++spaces_by_pid[pid];
            for (const auto& w : windows) {
                wids_by_pid[pid].insert(w.window_id);
                all_wids.insert(w.window_id);
            }
        }
    }
    const auto names = cgs::window_names_by_id(all_wids);
    lt::emit("korvel[spaces-windows]: kCGWindowName fallback -- " + std::to_string(all_wids.size()) +
             " candidate wid(s) across every pid, " + std::to_string(names.size()) + " resolved");
    std::map<pid_t, WindowElementMap> elements;
    for (const auto& [pid, wids] : wids_by_pid) {
        WindowElementMap found;
        if (sources.window_elements) found = sources.window_elements(pid, wids);
        lt::emit("korvel[spaces-windows]: pid=" + std::to_string(pid) + " consolidated scan across " +
                 std::to_string(spaces_by_pid[pid]) + " space(s), targets=" + std::to_string(wids.size()) +
                 " batch_scan_found=" + std::to_string(found.size()));
        elements.emplace(pid, std::move(found));
    }

    // Phase 3: the windows that the accessibility interface backs.
    std::map<pid_t, std::optional<LaunchProfileHint>> hints;
    std::map<std::uint64_t, std::map<pid_t, std::vector<RawWindow>>> accepted_by_space;
    for (std::uint64_t sid : space_order) {
        const std::string space = std::to_string(sid);
        for (const auto& [pid, windows] : groupings[sid]) {
            auto hint_it = hints.find(pid);
            if (hint_it == hints.end()) {
                hint_it = hints.emplace(pid, sources.launch_profile_hint ? sources.launch_profile_hint(pid)
                                                                         : std::nullopt).first;
            }
            ProcessCounts counts;
            counts.candidates = windows.size();
            std::vector<RawWindow> accepted;
            const WindowElementMap& pid_elements = elements[pid];
            for (const auto& w : windows) {
                auto el = pid_elements.find(w.window_id);
                if (el == pid_elements.end() || !el->second) {
                    ++counts.no_ax_backing;
                    continue;
                }
                const sys::AXUIElementRef element = el->second.get();
                const auto subrole = ax::string_attribute(element, "AXSubrole");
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
                std::optional<std::string> title;
                if (auto known = known_titles.find(raw.id); known != known_titles.end() && !lt::is_blank(known->second)) {
                    title = known->second;
                }
                if (!title) {
                    auto ax_title = ax::string_attribute(element, "AXTitle");
                    if (ax_title && !lt::is_blank(*ax_title)) title = std::move(ax_title);
                }
                if (!title) {
                    if (auto name = names.find(w.window_id); name != names.end() && !lt::is_blank(name->second)) {
                        title = name->second;
                    }
                }
                raw.title = title ? std::move(*title) : w.title.value_or(std::string());
                if (lt::is_blank(raw.title)) ++counts.blank_title_kept;
                raw.minimized = ax::bool_attribute(element).value_or(false);
                raw.bounds = w.bounds;
                raw.space_id = sid;
                raw.launch_profile_hint = hint_it->second;
                accepted.push_back(std::move(raw));
                ++counts.accepted;
            }
            lt::emit("korvel[spaces-windows]: space_id=" + space + " pid=" + std::to_string(pid) +
                     " candidates=" + std::to_string(counts.candidates) + " accepted=" +
                     std::to_string(counts.accepted) + " no_ax_backing=" + std::to_string(counts.no_ax_backing) +
                     " wrong_subrole=" + std::to_string(counts.wrong_subrole) +
                     " blank_title_kept=" + std::to_string(counts.blank_title_kept));
            if (!accepted.empty()) accepted_by_space[sid][pid] = std::move(accepted);
        }
    }

    // Phase 4: attach the windows to their running applications.
    std::optional<std::vector<sys::NSRunningApplicationRef>> running;
    const pid_t self = sys::NSProcessInfo_processIdentifier();
    for (std::uint64_t sid : space_order) {
        std::vector<RawApp> apps;
        auto space_it = accepted_by_space.find(sid);
        if (space_it != accepted_by_space.end()) {
            if (!running) {
                running.emplace();
                for (sys::CFTypeRef item : cf_util::array_items(sys::NSWorkspace_runningApplications())) {
                    running->push_back(static_cast<sys::NSRunningApplicationRef>(item));
                }
            }
            auto& by_pid = space_it->second;
            for (sys::NSRunningApplicationRef app : *running) {
                const pid_t pid = sys::NSRunningApplication_processIdentifier(app);
                if (pid < 0 || pid == self) continue;
                auto list_it = by_pid.find(pid);
                if (list_it == by_pid.end()) continue;
                std::vector<RawWindow> windows = std::move(list_it->second);
                by_pid.erase(list_it);

                std::string id = sources.app_identifier ? sources.app_identifier(app, pid) : enumerate::app_identifier(app, pid);
                std::optional<std::string> executable = sources.app_executable_name
                                                            ? sources.app_executable_name(app)
                                                            : enumerate::app_executable_name(app);
                sys::CFStringRef localized = sys::NSRunningApplication_localizedName(app);
                std::string display_name = localized ? ax::utf8_from_cf(localized) : id;
                for (auto& w : windows) {
                    if (lt::is_blank(w.title)) w.title = display_name;
                }
                auto same = std::find_if(apps.begin(), apps.end(), [&](const RawApp& a) { return a.id == id; });
                if (same != apps.end()) {
                    for (auto& w : windows) same->windows.push_back(std::move(w));
                    continue;
                }
                RawApp raw;
                raw.icon = sources.app_icon ? sources.app_icon(app, id, display_name) : ImageRef();
                raw.id = std::move(id);
                raw.display_name = std::move(display_name);
                raw.windows = std::move(windows);
                raw.executable_name = std::move(executable);
                apps.push_back(std::move(raw));
            }
        }
        result[sid] = std::move(apps);
    }
    return result;
}

}  // namespace platform_macos::enumerate

namespace platform_macos::daemon {

SpacesAndWindows spaces_and_windows_snapshot(bool include_windows, const cgs::KnownTitles& known_titles,
                                             const enumerate::SpaceListingSources& sources) {
    SpacesAndWindows out;
    const auto cid = cgs::main_connection_id();
    if (!cid) return out;
    if (const auto copy_spaces = cgs::resolve_copy_managed_display_spaces()) {
        auto main_uuid = cgs::main_display_uuid_string();
        const auto current = cgs::current_space_id(*cid, main_uuid.get());
        const std::optional<std::string> main_uuid_text =
            main_uuid ? std::optional<std::string>(ax::utf8_from_cf(main_uuid.get())) : std::nullopt;
        auto displays = sys::adopt(copy_spaces(*cid));
        const auto identifier_key = ax::cf_string("Display Identifier");
        for (sys::CFTypeRef display : cf_util::array_items(displays.get())) {
            std::optional<std::string> identifier;
            sys::CFTypeRef named = cf_util::dict_value(display, identifier_key.get());
            if (cf_util::is(named, sys::CFStringGetTypeID())) {
                identifier = ax::utf8_from_cf(static_cast<sys::CFStringRef>(named));
            } else {
                identifier = main_uuid_text;
            }
            if (!identifier) continue;
            for (std::uint64_t id : cgs::display_space_ids(display)) {
                cgs::SpaceInfo info;
                info.display_identifier = *identifier;
                info.kind = cgs::space_kind(*cid, id);
                info.id = id;
                info.is_current = current && *current == id;
                out.spaces.push_back(std::move(info));
            }
        }
    }
    if (include_windows) {
        std::vector<std::uint64_t> ids;
        ids.reserve(out.spaces.size());
        for (const auto& s : out.spaces) ids.push_back(s.id);
        sys::AutoreleasePool pool;
        out.space_windows = enumerate::windows_for_spaces_inner(*cid, ids, known_titles, sources);
    }
    return out;
}

}  // namespace platform_macos::daemon
