#include "switcher/dto.hpp"

#include <algorithm>

#include "switcher/window_number.hpp"
#include "text_repair.hpp"

namespace switcher::dto {

namespace {

using switcher_core::entry::Entry;
using switcher_core::entry::Group;
using switcher_core::entry::Leaf;

constexpr std::string_view tab_id_prefix = "tab::";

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

IconCache::KeyState& IconCache::key_state(std::string_view key) {
    if (auto it = keys_.find(key); it != keys_.end()) return it->second;
    return keys_.emplace(std::string(key), KeyState{}).first->second;
}

std::optional<DataUri> IconCache::convert(const ImageRef& image) {
    const ImageRef::Buffer* buffer = image.as_bytes();
    if (buffer == nullptr || *buffer == nullptr) return icon_to_data_uri(image);
    const std::weak_ptr<const void> bytes = *buffer;
    auto [it, added] = converted_.try_emplace(buffer->get());
    Converted& slot = it->second;
    // A freed buffer's address may have been reused by another image.
    if (!added && !slot.bytes.owner_before(bytes) && !bytes.owner_before(slot.bytes)) return slot.uri;
    std::optional<DataUri> uri = icon_to_data_uri(image);
    slot = Converted{bytes, uri};
    if (converted_.size() >= prune_at_) {
        std::erase_if(converted_, [](const auto& kv) { return kv.second.bytes.expired(); });
        prune_at_ = std::max<std::size_t>(64, 2 * converted_.size());
    }
    return uri;
}

void IconCache::set_resolved(std::string_view key, const ImageRef& image) {
    KeyState& state = key_state(key);
    state.resolved = convert(image);
    state.sent = false;
}

// Applies the icon rule to the entries of one snapshot, in visiting order.
class SnapshotBuilder {
public:
    SnapshotBuilder(IconCache& cache, std::vector<std::string>& missing) : cache_(cache), missing_(missing) {}

    void fill_icons(const std::string& id, const ImageRef& icon, const ImageRef& app_icon, EntryDto& out) {
        IconCache::KeyState& key = cache_.key_state(id);
        if (id.starts_with(tab_id_prefix)) note_tab_images(key, icon, app_icon);
        out.icon = icon_value(id, key, icon);
        if (!mark_sent(key)) out.icon.reset();
        if (app_icon.is_none()) return;
        if (!key.badge_resolved) key.badge_resolved = cache_.convert(app_icon);
        out.app_icon = *key.badge_resolved;
        if (std::exchange(key.badge_sent, true)) out.app_icon.reset();
    }

private:

    // A tab whose thumbnail or favicon changed is resolved and sent again.
    static void note_tab_images(IconCache::KeyState& key, const ImageRef& icon, const ImageRef& app_icon) {
        IconCache::TabIdentity now{IconCache::ImageIdentity(icon), IconCache::ImageIdentity(app_icon)};
        if (!key.tab_images) {
            key.tab_images = std::move(now);
            return;
        }
        if (key.tab_images->same(now)) return;
        key.tab_images = std::move(now);
        key.resolved.reset();
        key.sent = false;
        key.badge_resolved.reset();
        key.badge_sent = false;
    }

    std::optional<DataUri> icon_value(const std::string& id, IconCache::KeyState& key, const ImageRef& icon) {
        if (key.resolved) return *key.resolved;
        std::optional<DataUri> converted = cache_.convert(icon);
        if (!converted && window_number::parse(id)) {
            // Stored as nothing, so the next snapshot asks again once a
            // thumbnail has been captured for this window.
            missing_.push_back(id);
            return std::nullopt;
        }
        key.resolved = converted;
        return converted;
    }

    // False when the key had already been sent in this session.
    static bool mark_sent(IconCache::KeyState& key) { return !std::exchange(key.sent, true); }

    IconCache& cache_;
    std::vector<std::string>& missing_;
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
