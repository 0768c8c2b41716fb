/*
 * Builds one snapshot of the Spaces on the displays and, on request, of the windows on them. Each
 * Space is tagged with its display, its kind and whether it is current, and the collected ids then
 * drive the window listing. Without a window server connection the result is empty. Without the
 * function that lists display Spaces, the window listing still runs, but with no ids.
 */
#include "platform_macos/daemon_spaces.hpp"

#include <optional>
#include <string>
#include <utility>

#include "cf_util.hpp"
#include "macos_sys/objc.hpp"
#include "platform_macos/ax.hpp"
#include "platform_macos/cgs.hpp"

namespace platform_macos::daemon {

SpacesAndWindows spaces_and_windows_snapshot(cgs::SpaceKindLog& space_kind_log, bool include_windows,
                                             const cgs::KnownTitles& known_titles,
                                             const enumerate::SpaceListingSources& sources) {
    SpacesAndWindows out;
    const auto cid = cgs::main_connection_id();
    if (!cid) return out;
    if (const auto copy_spaces = cgs::resolve_copy_managed_display_spaces()) {
        auto main_uuid = cgs::main_display_uuid_string();
        // This single id is compared with the Spaces of each display, so another display's own
        // current Space is not marked unless it is the same one.
        const auto current = cgs::current_space_id(*cid, main_uuid.get());
        const std::optional<std::string> main_uuid_text =
            main_uuid ? std::optional<std::string>(ax::utf8_from_cf(main_uuid.get())) : std::nullopt;
        auto displays = sys::adopt(copy_spaces(*cid));
        const auto identifier_key = ax::cf_string("Display Identifier");
        for (sys::CFTypeRef display : cf_util::array_items(displays.get())) {
            // A display entry whose identifier is not a string is taken for the main display. If
            // that has no UUID either, the entry's Spaces are left out.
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
                info.kind = cgs::space_kind(space_kind_log, *cid, id);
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
