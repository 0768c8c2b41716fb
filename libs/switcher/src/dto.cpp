#include "switcher/dto.hpp"

#include "switcher/window_number.hpp"
#include "text_repair.hpp"

namespace switcher::dto {

namespace {

using switcher_core::entry::Entry;
using switcher_core::entry::Group;
using switcher_core::entry::Leaf;

constexpr std::string_view tab_id_prefix = "tab::";
constexpr std::string_view app_icon_suffix = "::app_icon";

}  // namespace

const std::shared_ptr<const std::string>& DataUri::empty() {
    static const auto text = std::make_shared<const std::string>();
    return text;
}

std::string_view PreviewState::status() const {
    static constexpr std::string_view names[] = {"disabled", "needsScreenRecordingPermission", "unavailable", "ready",
                                                 "spaceReady"};
    return names[value.index()];
}

SwitcherStateDto closed_snapshot() {
    SwitcherStateDto dto;
    dto.preview = PreviewState::disabled();
    return dto;
}

IconCache::ImageIdentity::ImageIdentity(const ImageRef& image) {
    if (const ImageRef::Buffer* buffer = image.as_bytes()) bytes = *buffer;
}

void IconCache::set_resolved(std::string_view key, const ImageRef& image) {
    auto converted = icon_to_data_uri(image);
    if (auto it = resolved_.find(key); it != resolved_.end()) {
        it->second = std::move(converted);
    } else {
        resolved_.emplace(std::string(key), std::move(converted));
    }
    if (auto it = sent_.find(key); it != sent_.end()) sent_.erase(it);
}

// Applies the icon rule to the entries of one snapshot, in visiting order.
class SnapshotBuilder {
public:
    SnapshotBuilder(IconCache& cache, std::vector<std::string>& missing) : cache_(cache), missing_(missing) {}

    void fill_icons(const std::string& id, const ImageRef& icon, const ImageRef& app_icon, EntryDto& out) {
        app_key_.assign(id).append(app_icon_suffix);
        if (id.starts_with(tab_id_prefix)) note_tab_images(id, icon, app_icon);
        out.icon = icon_value(id, icon);
        if (!mark_sent(id)) out.icon.reset();
        if (app_icon.is_none()) return;
        out.app_icon = app_icon_value(app_icon);
        if (!mark_sent(app_key_)) out.app_icon.reset();
    }

private:
    // A tab whose thumbnail or favicon changed is resolved and sent again.
    void note_tab_images(const std::string& id, const ImageRef& icon, const ImageRef& app_icon) {
        IconCache::TabIdentity now{IconCache::ImageIdentity(icon), IconCache::ImageIdentity(app_icon)};
        auto it = cache_.tab_images_.find(id);
        if (it == cache_.tab_images_.end()) {
            cache_.tab_images_.emplace(id, std::move(now));
            return;
        }
        if (it->second.same(now)) return;
        it->second = std::move(now);
        for (std::string_view key : {std::string_view(id), std::string_view(app_key_)}) {
            if (auto r = cache_.resolved_.find(key); r != cache_.resolved_.end()) cache_.resolved_.erase(r);
            if (auto s = cache_.sent_.find(key); s != cache_.sent_.end()) cache_.sent_.erase(s);
        }
    }

    std::optional<DataUri> icon_value(const std::string& id, const ImageRef& icon) {
        if (auto it = cache_.resolved_.find(id); it != cache_.resolved_.end()) return it->second;
        std::optional<DataUri> converted = icon_to_data_uri(icon);
        if (!converted && window_number::parse(id)) {
            // Stored as nothing, so the next snapshot asks again once a
            // thumbnail has been captured for this window.
            missing_.push_back(id);
            return std::nullopt;
        }
        cache_.resolved_.emplace(id, converted);
        return converted;
    }

    std::optional<DataUri> app_icon_value(const ImageRef& app_icon) {
        if (auto it = cache_.resolved_.find(app_key_); it != cache_.resolved_.end()) return it->second;
        std::optional<DataUri> converted = icon_to_data_uri(app_icon);
        cache_.resolved_.emplace(app_key_, converted);
        return converted;
    }

    // False when the key had already been sent in this session.
    bool mark_sent(const std::string& key) {
        if (cache_.sent_.find(key) != cache_.sent_.end()) return false;
        cache_.sent_.insert(key);
        return true;
    }

    IconCache& cache_;
    std::vector<std::string>& missing_;
    std::string app_key_;  // reused: the app-icon key of the entry at hand
};

StateDtoResult state_to_dto(const switcher_core::state::SwitcherState& state, IconCache& icons,
                            PreviewState preview) {
    StateDtoResult result;
    SwitcherStateDto& dto = result.dto;
    SnapshotBuilder builder(icons, result.missing_icons);

    dto.search_list = state.list_search_active();
    const std::vector<std::size_t>& indents = state.indents();
    const auto rows = state.visible_path();
    dto.rows.reserve(rows.size());
    for (const auto& frame : rows) {
        RowDto& row = dto.rows.emplace_back();
        row.entries.reserve(frame.entries.size());
        for (std::size_t i = 0; i < frame.entries.size(); ++i) {
            const Entry& entry = frame.entries[i];
            EntryDto& out = row.entries.emplace_back();
            if (dto.search_list && i < indents.size()) out.indent = indents[i];
            out.id = text_repair::valid_utf8(entry.id());
            out.label = text_repair::valid_utf8(entry.label());
            out.is_pinned = entry.is_pinned();
            if (const Leaf* leaf = entry.as_leaf()) {
                out.minimized = leaf->minimized;
                out.space_cluster_start = leaf->space_cluster_start;
                builder.fill_icons(leaf->id, leaf->icon, leaf->app_icon, out);
            } else if (const Group* group = entry.as_group()) {
                out.is_group = true;
                out.is_minimized_group = group->is_minimized_group;
                out.is_other_group = group->is_other_group;
                out.is_mode_group = group->is_mode_group;
                out.is_space = group->is_space;
                out.is_space_group = group->is_space_group;
                builder.fill_icons(group->id, group->icon, group->app_icon, out);
            }
        }
        row.selected_index = frame.selected;
    }
    dto.depth = state.current();
    dto.visible = true;
    if (state.search) dto.search_query = text_repair::valid_utf8(*state.search);
    dto.preview = std::move(preview);
    return result;
}

}  // namespace switcher::dto
