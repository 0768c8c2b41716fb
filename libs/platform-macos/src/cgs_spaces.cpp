/*
 * Asks the window server which spaces and windows exist, through functions mostly resolved at run
 * time, and turns its Core Foundation replies into plain C++ values. The ids one query returns can
 * feed the next: a connection id gives space ids, those give window ids, and those give window
 * records. When a function can't be resolved the result is empty or unknown, so an empty list
 * doesn't prove that there are no windows. References from copy and create calls are adopted at
 * once, which releases them on each return path.
 */
#include "platform_macos/cgs_spaces.hpp"

#include <utility>

#include "cf_util.hpp"
#include "log_text.hpp"
#include "platform_macos/ax.hpp"
#include "platform_macos/cgs.hpp"

namespace platform_macos::cgs {

namespace lt = log_text;

// Raw values 1 and 4 both count as fullscreen. A number without a case is handed on to unknown, so
// 7 shows up in text as "Unknown(7)".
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

// Both limits are exclusive: 100 by 50 fails, 101 by 51 passes.
bool is_ordinary_size(const Rect& bounds) {
    // Comparisons with NaN are false, so a size that is not a number fails.
    return bounds.width > 100.0 && bounds.height > 50.0;
}

// Level 0 is the normal macOS window level, so menus and floating panels above it are dropped
// whatever their size.
bool passes_level_and_size(const WindowServerWindow& window) {
    return window.level == 0 && is_ordinary_size(window.bounds);
}

std::optional<sys::CGSConnectionID> main_connection_id() {
    auto fn = cgs::resolve_main_connection_id();
    if (!fn) return std::nullopt;
    return fn();
}

// All the resolved functions are needed, and if one is missing the result is empty rather than a
// list of half-filled records. Records come in the iterator's order, so match them by window_id
// and not by their position in window_ids.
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
    // The iterator has to be advanced before each read, the first one included; the getters then
    // describe the window it stands on.
    while (advance(iterator.get())) {
        WindowServerWindow w;
        w.window_id = get_id(iterator.get());
        w.pid = get_pid(iterator.get());
        w.level = get_level(iterator.get());
        // A window without a title keeps the default value of the field.
        if (auto title = sys::adopt(copy_title(iterator.get()))) w.title = ax::utf8_from_cf(title.get());
        const sys::CGRect r = get_bounds(iterator.get());
        w.bounds = {r.origin.x, r.origin.y, r.size.width, r.size.height};
        out.push_back(std::move(w));
    }
    return out;
}

sys::CFRef<sys::CFStringRef> main_display_uuid_string() {
    auto uuid = sys::adopt(sys::CGDisplayCreateUUIDFromDisplayID(sys::CGMainDisplayID()));
    if (!uuid) return {};
    return sys::adopt(sys::CFUUIDCreateString(sys::kCFAllocatorDefault, uuid.get()));
}

// Accepts the null reference that main_display_uuid_string yields on failure. An id of 0 is
// treated as no current space.
std::optional<std::uint64_t> current_space_id(sys::CGSConnectionID cid, sys::CFStringRef main_uuid) {
    const auto get_current = cgs::resolve_managed_display_get_current_space();
    if (!main_uuid || !get_current) return std::nullopt;
    const std::uint64_t id = get_current(cid, main_uuid);
    if (id == 0) return std::nullopt;
    return id;
}

// A space whose "id64" can't be read as an integer is skipped, so the result can be shorter than
// the display's list.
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

// The kind -1 stands for a type function that can't be resolved, and that case is neither logged
// nor added to the log set. Otherwise the set remembers raw values, not spaces, so ten spaces of
// the same type cause one log line.
SpaceKind space_kind(SpaceKindLog& log, sys::CGSConnectionID cid, std::uint64_t space_id) {
    const auto get_type = cgs::resolve_space_get_type();
    if (!get_type) return SpaceKind::unknown(-1);
    const std::int32_t raw = get_type(cid, space_id);
    bool first_time = false;
    {
        // The inner block drops the lock before the message is written, so logging never holds up
        // other users of the set.
        auto logged = log.lock();
        first_time = logged->insert(raw).second;
    }
    if (first_time) {
        lt::emit("korvel[cgs-space-kind]: CGSSpaceGetType(space_id=" + std::to_string(space_id) + ") -> " +
                 std::to_string(raw) + " (first time this raw value has been seen)");
    }
    return SpaceKind::from_raw(raw);
}

// Space ids are gathered display by display into one flat list, while the current space is that of
// the main display only. Either part can be empty without affecting the other.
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
    // The call takes both tag masks by address, so they need variables of their own even though
    // they are zero.
    std::uint64_t set_tags = 0;
    std::uint64_t clear_tags = 0;
    auto result = sys::adopt(copy_windows(cid, 0, array.get(), 0, &set_tags, &clear_tags));
    for (sys::CFTypeRef item : cf_util::array_items(result.get())) {
        if (auto n = cf_util::int64_value(item)) out.push_back(static_cast<std::uint32_t>(*n));
    }
    return out;
}

// An id missing from the map had no entry, no string name or a blank one; callers can't tell
// which.
std::map<std::uint32_t, std::string> window_names_by_id(const std::set<std::uint32_t>& window_ids) {
    std::map<std::uint32_t, std::string> out;
    if (window_ids.empty()) return out;
    auto list = sys::adopt(sys::CGWindowListCopyWindowInfo(sys::kCGWindowListOptionAll, sys::kCGNullWindowID));
    for (sys::CFTypeRef info : cf_util::array_items(list.get())) {
        auto number = cf_util::int64_value(cf_util::dict_value(info, sys::kCGWindowNumber));
        // The range check must come before the cast: 4294967297 would wrap to 1 and could give its
        // name to the wrong window.
        if (!number || *number < 0 || *number > static_cast<std::int64_t>(UINT32_MAX)) continue;
        const auto wid = static_cast<std::uint32_t>(*number);
        if (!window_ids.count(wid)) continue;
        sys::CFTypeRef name = cf_util::dict_value(info, sys::kCGWindowName);
        // This type check is what makes the cast to CFStringRef below valid.
        if (!cf_util::is(name, sys::CFStringGetTypeID())) continue;
        std::string text = ax::utf8_from_cf(static_cast<sys::CFStringRef>(name));
        if (!lt::is_blank(text)) out[wid] = std::move(text);
    }
    return out;
}

}  // namespace platform_macos::cgs
