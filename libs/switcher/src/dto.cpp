#include "switcher/dto.hpp"

#include <algorithm>

#include "json_writer.hpp"
#include "snapshot_json.hpp"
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
    // Never destroyed: the worker may still read it while the process exits.
    static const auto& text = *new const std::shared_ptr<const std::string>(std::make_shared<const std::string>());
    return text;
}

std::string_view PreviewState::status() const {
    static constexpr std::string_view names[] = {"disabled", "needsScreenRecordingPermission", "unavailable", "ready",
                                                 "spaceReady"};
    return names[value.index()];
}

DataUri::DataUri(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {
    json_plain_ = json_writer::needs_no_escape(*text_);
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
    if (auto it = keys_.find(key); it != keys_.end()) {
        it->second.used = true;
        return it->second;
    }
    return keys_.emplace(std::string(key), KeyState{}).first->second;
}

std::optional<DataUri> IconCache::convert(const ImageRef& image) {
    const ImageRef::Buffer* buffer = image.as_bytes();
    if (const std::string* path = image.as_path(); path != nullptr && snapshot_files_) {
        if (auto it = snapshot_files_->find(*path); it != snapshot_files_->end()) return it->second;
        std::optional<DataUri> uri = icon_to_data_uri(image);
        snapshot_files_->emplace(*path, uri);
        return uri;
    }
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

void IconCache::forget_sent() {
    for (auto& [key, state] : keys_) {
        state.sent = false;
        state.badge_sent = false;
    }
}

void IconCache::start_session() {
    // Each key starts over as if never seen; keys the ending session did not
    // look up (windows gone since) are dropped, so the map stays the size of
    // one session.
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (!it->second.used) {
            it = keys_.erase(it);
            continue;
        }
        it->second = KeyState{};
        it->second.used = false;
        ++it;
    }
    std::erase_if(converted_, [](const auto& kv) { return kv.second.bytes.expired(); });
    prune_at_ = std::max<std::size_t>(64, 2 * converted_.size());
}

// Applies the icon rule to the entries of one snapshot, in visiting order.
class SnapshotBuilder {
public:
    // With `record_sent` false the icons are resolved as for a snapshot but
    // nothing is marked as sent.
    SnapshotBuilder(IconCache& cache, std::vector<std::string>& missing, bool record_sent = true)
        : cache_(cache), missing_(missing), record_sent_(record_sent) {
        cache_.snapshot_files_.emplace();
    }
    ~SnapshotBuilder() { cache_.snapshot_files_.reset(); }
    SnapshotBuilder(const SnapshotBuilder&) = delete;
    SnapshotBuilder& operator=(const SnapshotBuilder&) = delete;

    // The icon and badge the entry carries in this snapshot, null where none
    // travels; they point into the cache and stay valid until its next change.
    struct Icons {
        const DataUri* icon = nullptr;
        const DataUri* app_icon = nullptr;
    };

    Icons fill_icons(const std::string& id, const ImageRef& icon, const ImageRef& app_icon) {
        IconCache::KeyState& key = cache_.key_state(id);
        if (id.starts_with(tab_id_prefix)) note_tab_images(key, icon, app_icon);
        Icons out;
        out.icon = icon_value(id, key, icon);
        if (record_sent_ && !mark_sent(key)) out.icon = nullptr;
        if (app_icon.is_none()) return out;
        if (!key.badge_resolved) key.badge_resolved = cache_.convert(app_icon);
        out.app_icon = present(*key.badge_resolved);
        if (record_sent_ && std::exchange(key.badge_sent, true)) out.app_icon = nullptr;
        return out;
    }

    // Each entry of the visible rows, in order, with its icons: calls
    // `row_begin()`, then `entry(view)` per entry, then `row_end(selected)`.
    template <class Sink>
    void visit(const switcher_core::state::SwitcherState& state, Sink& sink) {
        const bool search_list = state.list_search_active();
        const std::vector<std::size_t>& indents = state.indents();
        for (const auto& frame : state.visible_path()) {
            sink.row_begin(frame.entries.size());
            for (std::size_t i = 0; i < frame.entries.size(); ++i) {
                const Entry& entry = frame.entries[i];
                snapshot_json::EntryView view;
                if (search_list && i < indents.size()) view.indent = indents[i];
                view.id = entry.id();
                view.label = entry.label();
                view.is_pinned = entry.is_pinned();
                Icons icons;
                if (const Leaf* leaf = entry.as_leaf()) {
                    view.minimized = leaf->minimized;
                    view.space_cluster_start = leaf->space_cluster_start;
                    icons = fill_icons(leaf->id, leaf->icon, leaf->app_icon);
                } else if (const Group* group = entry.as_group()) {
                    view.is_group = true;
                    view.is_minimized_group = group->is_minimized_group;
                    view.is_other_group = group->is_other_group;
                    view.is_mode_group = group->is_mode_group;
                    view.is_space = group->is_space;
                    view.is_space_group = group->is_space_group;
                    icons = fill_icons(group->id, group->icon, group->app_icon);
                }
                view.icon = icons.icon;
                view.app_icon = icons.app_icon;
                sink.entry(view);
            }
            sink.row_end(frame.selected);
        }
    }

private:
    static const DataUri* present(const std::optional<DataUri>& uri) { return uri ? &*uri : nullptr; }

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

    const DataUri* icon_value(const std::string& id, IconCache::KeyState& key, const ImageRef& icon) {
        if (key.resolved) return present(*key.resolved);
        std::optional<DataUri> converted = cache_.convert(icon);
        if (!converted && window_number::parse(id)) {
            // Stored as nothing, so the next snapshot asks again once a
            // thumbnail has been captured for this window.
            missing_.push_back(id);
            return nullptr;
        }
        key.resolved = std::move(converted);
        return present(*key.resolved);
    }

    // False when the key had already been sent in this session.
    static bool mark_sent(IconCache::KeyState& key) { return !std::exchange(key.sent, true); }

    IconCache& cache_;
    std::vector<std::string>& missing_;
    bool record_sent_;
};

namespace {

// Fills the records, texts repaired and icons shared.
class RecordSink {
public:
    explicit RecordSink(SwitcherStateDto& dto) : dto_(dto) {}

    void row_begin(std::size_t entries) { dto_.rows.emplace_back().entries.reserve(entries); }
    void entry(const snapshot_json::EntryView& v) {
        EntryDto& out = dto_.rows.back().entries.emplace_back();
        out.indent = v.indent;
        out.id = text_repair::valid_utf8(v.id);
        out.label = text_repair::valid_utf8(v.label);
        if (v.icon) out.icon = *v.icon;
        out.is_group = v.is_group;
        out.minimized = v.minimized;
        if (v.app_icon) out.app_icon = *v.app_icon;
        out.is_minimized_group = v.is_minimized_group;
        out.is_other_group = v.is_other_group;
        out.is_pinned = v.is_pinned;
        out.is_mode_group = v.is_mode_group;
        out.is_space = v.is_space;
        out.is_space_group = v.is_space_group;
        out.space_cluster_start = v.space_cluster_start;
    }
    void row_end(std::size_t selected) { dto_.rows.back().selected_index = selected; }

private:
    SwitcherStateDto& dto_;
};

// Keeps nothing: a pass that only resolves icons.
struct NoSink {
    void row_begin(std::size_t) {}
    void entry(const snapshot_json::EntryView&) {}
    void row_end(std::size_t) {}
};

// Writes each entry as it comes, while the icons it points at are current.
class TextSink {
public:
    explicit TextSink(std::string& out) : out_(out) {}

    void row_begin(std::size_t entries) {
        if (rows_++ > 0) out_.push_back(',');
        // Room for the fixed part of each entry; texts and icons grow it.
        out_.reserve(out_.size() + entries * 300);
        snapshot_json::begin_row(out_);
        first_ = true;
    }
    void entry(const snapshot_json::EntryView& v) {
        if (!std::exchange(first_, false)) out_.push_back(',');
        snapshot_json::append_entry(out_, v);
    }
    void row_end(std::size_t selected) { snapshot_json::end_row(out_, selected); }

private:
    std::string& out_;
    std::size_t rows_ = 0;
    bool first_ = true;
};

}  // namespace

StateDtoResult state_to_dto(const switcher_core::state::SwitcherState& state, IconCache& icons,
                            PreviewState preview) {
    StateDtoResult result;
    SwitcherStateDto& dto = result.dto;
    SnapshotBuilder builder(icons, result.missing_icons);

    dto.search_list = state.list_search_active();
    dto.rows.reserve(state.visible_path().size());
    RecordSink sink(dto);
    builder.visit(state, sink);
    dto.depth = state.current();
    dto.visible = true;
    if (state.search) dto.search_query = text_repair::valid_utf8(*state.search);
    dto.preview = std::move(preview);
    return result;
}

std::vector<std::string> append_state_json(std::string& out, const switcher_core::state::SwitcherState& state,
                                           IconCache& icons, const PreviewState& preview) {
    std::vector<std::string> missing;
    SnapshotBuilder builder(icons, missing);
    snapshot_json::begin_snapshot(out);
    TextSink sink(out);
    builder.visit(state, sink);
    snapshot_json::end_snapshot(out, state.current(), true, preview, state.search ? &*state.search : nullptr,
                                state.list_search_active());
    return missing;
}

std::vector<std::string> missing_icons(const switcher_core::state::SwitcherState& state, IconCache& icons) {
    std::vector<std::string> missing;
    SnapshotBuilder builder(icons, missing, false);
    NoSink sink;
    builder.visit(state, sink);
    return missing;
}

}  // namespace switcher::dto
