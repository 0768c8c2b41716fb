// JSON forms of the records. The snapshot is written by hand, straight into
// its string; the debug records, built on request only, go through nlohmann.

#include <array>
#include <nlohmann/json.hpp>

#include "json_writer.hpp"
#include "snapshot_json.hpp"
#include "switcher/dto.hpp"

namespace switcher::dto {

namespace {

using namespace json_writer;

// Writes the switcher's state and the debug records as JSON text. The state is appended piece by
// piece to one string: begin_snapshot, then for each row begin_row, its entries and end_row, and
// last end_snapshot. The caller puts the commas between rows and between entries, because the
// pieces don't know their neighbours. The debug records instead become nlohmann objects through
// the to_json overloads, which call each other for nested records, and are dumped at the end.
void append_uri(std::string& out, const DataUri& uri) {
    // A plain URI is copied as it stands between quotes, which spares a long image the pass
    // through append_string. That other path writes its own quotes.
    if (uri.json_plain()) {
        out.push_back('"');
        out.append(uri.str());
        out.push_back('"');
    } else {
        append_string(out, uri.str());
    }
}

// A null pointer becomes the JSON value null, so the key the caller has already written always
// gets a value.
void append_icon(std::string& out, const DataUri* uri) {
    if (uri) {
        append_uri(out, *uri);
    } else {
        out.append("null");
    }
}

void append_optional(std::string& out, const std::optional<DataUri>& uri) { append_icon(out, uri ? &*uri : nullptr); }

void append_tile(std::string& out, const SpaceTileDto& t) {
    out.append("{\"windowId\":");
    append_uint(out, t.window_id);
    out.append(",\"x\":");
    append_double(out, t.x);
    out.append(",\"y\":");
    append_double(out, t.y);
    out.append(",\"width\":");
    append_double(out, t.width);
    out.append(",\"height\":");
    append_double(out, t.height);
    out.append(",\"dataUri\":");
    append_optional(out, t.data_uri);
    out.push_back('}');
}

void append_preview(std::string& out, const PreviewState& preview) {
    // The status goes out without escaping, so its names must hold no quote, backslash or control
    // character.
    out.append("{\"status\":\"").append(preview.status()).push_back('"');
    // Only these two states carry more than a status; any other ends as an object with that single
    // key.
    if (const auto* ready = std::get_if<PreviewState::Ready>(&preview.value)) {
        out.append(",\"dataUri\":");
        append_uri(out, ready->preview.data_uri);
        out.append(",\"width\":");
        append_uint(out, ready->preview.width);
        out.append(",\"height\":");
        append_uint(out, ready->preview.height);
    } else if (const auto* space = std::get_if<PreviewState::SpaceReady>(&preview.value)) {
        out.append(",\"tiles\":[");
        for (std::size_t i = 0; i < space->tiles.size(); ++i) {
            if (i > 0) out.push_back(',');
            append_tile(out, space->tiles[i]);
        }
        out.push_back(']');
    }
    out.push_back('}');
}

// Room for the fixed part of an entry; data URIs are added on top.
constexpr std::size_t entry_estimate = 320;

// Guesses the length so that large data URIs don't force repeated reallocation. It is no upper
// bound, since escaping can lengthen a text; a low guess costs only a regrowth.
std::size_t size_estimate(const SwitcherStateDto& dto) {
    // One row with one entry, a 10-byte id, a 20-byte label, no icons and no preview images gives
    // 128 + 40 + 320 + 30 = 518.
    std::size_t n = 128;
    for (const RowDto& row : dto.rows) {
        n += 40;
        for (const EntryDto& e : row.entries) {
            n += entry_estimate + e.id.size() + e.label.size();
            if (e.icon) n += e.icon->size();
            if (e.app_icon) n += e.app_icon->size();
        }
    }
    if (const auto* ready = std::get_if<PreviewState::Ready>(&dto.preview.value)) n += ready->preview.data_uri.size();
    if (const auto* space = std::get_if<PreviewState::SpaceReady>(&dto.preview.value)) {
        for (const SpaceTileDto& t : space->tiles) n += 160 + (t.data_uri ? t.data_uri->size() : 0);
    }
    return n;
}

nlohmann::ordered_json optional_json(const std::optional<DataUri>& uri) {
    return uri ? nlohmann::ordered_json(uri->str()) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void append_json(std::string& out, const SwitcherStateDto& dto) {
    // reserve takes a total capacity, so the text already in out has to be counted too.
    out.reserve(out.size() + size_estimate(dto));
    snapshot_json::begin_snapshot(out);
    for (std::size_t r = 0; r < dto.rows.size(); ++r) {
        if (r > 0) out.push_back(',');
        snapshot_json::begin_row(out);
        const RowDto& row = dto.rows[r];
        for (std::size_t i = 0; i < row.entries.size(); ++i) {
            if (i > 0) out.push_back(',');
            const EntryDto& e = row.entries[i];
            // The view holds pointers to the icons inside dto and is used up within this call, so
            // no image is copied on the way.
            snapshot_json::append_entry(
                out, snapshot_json::EntryView{e.indent, e.id, e.label, e.icon ? &*e.icon : nullptr, e.is_group,
                                              e.minimized, e.app_icon ? &*e.app_icon : nullptr, e.is_minimized_group,
                                              e.is_other_group, e.is_pinned, e.is_mode_group, e.is_space,
                                              e.is_space_group, e.space_cluster_start});
        }
        snapshot_json::end_row(out, row.selected_index);
    }
    snapshot_json::end_snapshot(out, dto.depth, dto.visible, dto.preview,
                                dto.search_query ? &*dto.search_query : nullptr, dto.search_list);
}

std::string to_json_text(const SwitcherStateDto& dto) {
    std::string out;
    append_json(out, dto);
    return out;
}

namespace snapshot_json {

namespace {

// `,"isGroup":…,"minimized":…,"appIcon":` for each pair of flags. This table
// and the next are never destroyed: the worker may still write a snapshot
// while the process exits.
const std::string& middle_part(bool is_group, bool minimized) {
    // Built once, on the first call; the language makes other threads wait for that, and
    // afterwards the strings are only read.
    static const auto& parts = *new const std::array<std::string, 4>([] {
        std::array<std::string, 4> out;
        for (unsigned m = 0; m < out.size(); ++m) {
            std::string& p = out[m];
            p.append(",\"isGroup\":");
            // Bit 0 stands for isGroup and bit 1 for minimized, as in the index below: a minimized
            // entry that is no group takes part 2.
            append_bool(p, (m & 1U) != 0);
            p.append(",\"minimized\":");
            append_bool(p, (m & 2U) != 0);
            p.append(",\"appIcon\":");
        }
        return out;
    }());
    return parts[(is_group ? 1U : 0U) | (minimized ? 2U : 0U)];
}

// The seven flags after the badge, to the entry's closing brace.
const std::string& tail_part(const EntryView& e) {
    // Seven flags have 2^7 = 128 combinations, each with its finished text, so an entry costs one
    // append instead of seven keys and values.
    static const auto& parts = *new const std::array<std::string, 128>([] {
        static constexpr std::string_view keys[] = {"isMinimizedGroup", "isOtherGroup", "isPinned", "isModeGroup",
                                                    "isSpace", "isSpaceGroup", "spaceClusterStart"};
        std::array<std::string, 128> out;
        for (unsigned m = 0; m < out.size(); ++m) {
            std::string& p = out[m];
            // Bit k belongs to keys[k], and the order of keys is also their order in the output.
            // Moving or adding a key means changing the mask below and the table size with it.
            for (unsigned k = 0; k < std::size(keys); ++k) {
                p.append(",\"").append(keys[k]).append("\":");
                append_bool(p, (m >> k & 1U) != 0);
            }
            p.push_back('}');
        }
        return out;
    }());
    // A pinned Space with no other flag gives 4 + 16 = 20, the text where only isPinned and
    // isSpace are true.
    const unsigned m = (e.is_minimized_group ? 1U : 0U) | (e.is_other_group ? 2U : 0U) | (e.is_pinned ? 4U : 0U) |
                       (e.is_mode_group ? 8U : 0U) | (e.is_space ? 16U : 0U) | (e.is_space_group ? 32U : 0U) |
                       (e.space_cluster_start ? 64U : 0U);
    return parts[m];
}

}  // namespace

void begin_row(std::string& out) { out.append("{\"entries\":["); }

// The two prepared parts bring their own leading commas, and the tail also closes the object, so
// nothing may be appended to the entry after it.
void append_entry(std::string& out, const EntryView& e) {
    out.append("{\"indent\":");
    append_uint(out, e.indent);
    out.append(",\"id\":");
    append_string(out, e.id);
    out.append(",\"label\":");
    append_string(out, e.label);
    out.append(",\"icon\":");
    append_icon(out, e.icon);
    out.append(middle_part(e.is_group, e.minimized));
    append_icon(out, e.app_icon);
    out.append(tail_part(e));
}

// Closes the array opened by begin_row before adding the index, which is written as given and not
// checked against the number of entries.
void end_row(std::string& out, std::uint64_t selected_index) {
    out.append("],\"selectedIndex\":");
    append_uint(out, selected_index);
    out.push_back('}');
}

void begin_snapshot(std::string& out) { out.append("{\"rows\":["); }

void end_snapshot(std::string& out, std::uint64_t depth, bool visible, const PreviewState& preview,
                  const std::string* search_query, bool search_list) {
    out.append("],\"depth\":");
    append_uint(out, depth);
    out.append(",\"visible\":");
    append_bool(out, visible);
    out.append(",\"preview\":");
    append_preview(out, preview);
    out.append(",\"searchQuery\":");
    // No query gives null, while an empty query gives "", so a reader can tell the two apart.
    if (search_query) {
        append_string(out, *search_query);
    } else {
        out.append("null");
    }
    out.append(",\"searchList\":");
    append_bool(out, search_list);
    out.push_back('}');
}

}  // namespace snapshot_json

void to_json(nlohmann::ordered_json& out, const DebugWindowDto& dto) {
    // Starting from a new object drops whatever out held. ordered_json keeps insertion order, so
    // the assignments fix the order of the keys.
    out = nlohmann::ordered_json::object();
    out["id"] = dto.id;
    out["title"] = dto.title;
    out["minimized"] = dto.minimized;
    out["hasBounds"] = dto.has_bounds;
    // The key is present even without a profile, with null as its value.
    out["resolvedProfile"] = dto.resolved_profile ? nlohmann::ordered_json(*dto.resolved_profile) : nullptr;
}

void to_json(nlohmann::ordered_json& out, const DebugAppDto& dto) {
    out = nlohmann::ordered_json::object();
    out["id"] = dto.id;
    out["displayName"] = dto.display_name;
    out["appIcon"] = optional_json(dto.app_icon);
    // The library converts the vector element by element through the DebugWindowDto overload; an
    // empty one becomes [].
    out["windows"] = dto.windows;
}

void to_json(nlohmann::ordered_json& out, const DebugSpaceDto& dto) {
    out = nlohmann::ordered_json::object();
    out["id"] = dto.id;
    out["kind"] = dto.kind;
    out["apps"] = dto.apps;
}

void to_json(nlohmann::ordered_json& out, const DebugSnapshotDto& dto) {
    out = nlohmann::ordered_json::object();
    out["generatedAtUnixMs"] = dto.generated_at_unix_ms;
    out["windowsModeApps"] = dto.windows_mode_apps;
    out["spaces"] = dto.spaces;
    out["groupingConfig"] = dto.grouping_config;
}

std::string to_json_text(const DebugSnapshotDto& dto) {
    // The texts were repaired when the records were made; replacing keeps a
    // hand-filled record from ever throwing here.
    return nlohmann::ordered_json(dto).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace switcher::dto
