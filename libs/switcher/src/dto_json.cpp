// JSON forms of the records. The snapshot is written by hand, straight into
// its string; the debug records, built on request only, go through nlohmann.

#include <nlohmann/json.hpp>

#include "json_writer.hpp"
#include "switcher/dto.hpp"

namespace switcher::dto {

namespace {

using namespace json_writer;

void append_optional(std::string& out, const std::optional<DataUri>& uri) {
    if (uri) {
        append_string(out, uri->str());
    } else {
        out.append("null");
    }
}

void append_entry(std::string& out, const EntryDto& e) {
    out.append("{\"indent\":");
    append_uint(out, e.indent);
    out.append(",\"id\":");
    append_string(out, e.id);
    out.append(",\"label\":");
    append_string(out, e.label);
    out.append(",\"icon\":");
    append_optional(out, e.icon);
    out.append(",\"isGroup\":");
    append_bool(out, e.is_group);
    out.append(",\"minimized\":");
    append_bool(out, e.minimized);
    out.append(",\"appIcon\":");
    append_optional(out, e.app_icon);
    out.append(",\"isMinimizedGroup\":");
    append_bool(out, e.is_minimized_group);
    out.append(",\"isOtherGroup\":");
    append_bool(out, e.is_other_group);
    out.append(",\"isPinned\":");
    append_bool(out, e.is_pinned);
    out.append(",\"isModeGroup\":");
    append_bool(out, e.is_mode_group);
    out.append(",\"isSpace\":");
    append_bool(out, e.is_space);
    out.append(",\"isSpaceGroup\":");
    append_bool(out, e.is_space_group);
    out.append(",\"spaceClusterStart\":");
    append_bool(out, e.space_cluster_start);
    out.push_back('}');
}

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
    out.append("{\"status\":\"").append(preview.status()).push_back('"');
    if (const auto* ready = std::get_if<PreviewState::Ready>(&preview.value)) {
        out.append(",\"dataUri\":");
        append_string(out, ready->preview.data_uri.str());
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

std::size_t size_estimate(const SwitcherStateDto& dto) {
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
    out.reserve(out.size() + size_estimate(dto));
    out.append("{\"rows\":[");
    for (std::size_t r = 0; r < dto.rows.size(); ++r) {
        if (r > 0) out.push_back(',');
        out.append("{\"entries\":[");
        const RowDto& row = dto.rows[r];
        for (std::size_t i = 0; i < row.entries.size(); ++i) {
            if (i > 0) out.push_back(',');
            append_entry(out, row.entries[i]);
        }
        out.append("],\"selectedIndex\":");
        append_uint(out, row.selected_index);
        out.push_back('}');
    }
    out.append("],\"depth\":");
    append_uint(out, dto.depth);
    out.append(",\"visible\":");
    append_bool(out, dto.visible);
    out.append(",\"preview\":");
    append_preview(out, dto.preview);
    out.append(",\"searchQuery\":");
    if (dto.search_query) {
        append_string(out, *dto.search_query);
    } else {
        out.append("null");
    }
    out.append(",\"searchList\":");
    append_bool(out, dto.search_list);
    out.push_back('}');
}

std::string to_json_text(const SwitcherStateDto& dto) {
    std::string out;
    append_json(out, dto);
    return out;
}

void to_json(nlohmann::ordered_json& out, const DebugWindowDto& dto) {
    out = nlohmann::ordered_json::object();
    out["id"] = dto.id;
    out["title"] = dto.title;
    out["minimized"] = dto.minimized;
    out["hasBounds"] = dto.has_bounds;
    out["resolvedProfile"] = dto.resolved_profile ? nlohmann::ordered_json(*dto.resolved_profile) : nullptr;
}

void to_json(nlohmann::ordered_json& out, const DebugAppDto& dto) {
    out = nlohmann::ordered_json::object();
    out["id"] = dto.id;
    out["displayName"] = dto.display_name;
    out["appIcon"] = optional_json(dto.app_icon);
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
