// The Spaces layer's entries, built as the main list builds its own, so a
// window has the same entry id under "Windows" and under its Space.

#include "switcher/platform_spaces_layer.hpp"

#include <memory>
#include <utility>

#include "platform_macos/enumerate_mru.hpp"
#include "switcher/worker.hpp"
#include "switcher_core/build.hpp"

namespace switcher::platform {

namespace {

using platform_macos::cgs::SpaceKind;
using switcher_core::entry::Entry;
using switcher_core::entry::Group;

// "label (n)" for a group of `at_least` children or more (at least one), else the label.
std::string part(const Entry& entry, std::size_t at_least) {
    const std::size_t children = entry.is_group() ? entry.children().size() : 0;
    if (children >= at_least) return entry.label() + " (" + std::to_string(children) + ")";
    return entry.label();
}

constexpr std::size_t listed_parts = 3;

}  // namespace

std::string space_label(const std::vector<Entry>& entries) {
    if (entries.empty()) return "Empty";
    if (entries.size() == 1) return part(worker::collapse_singleton_chain(entries.front()), 1);
    std::string label;
    for (std::size_t i = 0; i < entries.size() && i < listed_parts; ++i) {
        if (i > 0) label += ", ";
        label += part(entries[i], 2);
    }
    if (entries.size() > listed_parts) label += ", +" + std::to_string(entries.size() - listed_parts);
    return label;
}

std::vector<Entry> build_spaces_children(const platform_macos::daemon::DaemonCache& daemon,
                                         const switcher_core::raw::GroupingConfig& config,
                                         const switcher_core::raw::ProfileClassifiers& classifiers) {
    // Both snapshots are held for the whole build; newer ones may be published meanwhile.
    const auto spaces = daemon.spaces_snapshot();
    const auto space_windows = daemon.spaces_windows_snapshot();
    auto& histories = daemon.platform_state()->histories;

    std::vector<Entry> out;
    for (const auto& space : *spaces) {
        if (space.kind.tag() == SpaceKind::Tag::System) continue;
        std::vector<switcher_core::raw::RawApp> apps;
        if (auto found = space_windows->find(space.id); found != space_windows->end()) apps = found->second;
        platform_macos::enumerate::sort_windows_by_focus_recency(histories, apps);
        std::vector<Entry> entries = switcher_core::build::build_entries(std::move(apps), config, classifiers);

        std::string label = space_label(entries);
        std::vector<Entry> children;
        if (entries.size() == 1) {
            children.push_back(worker::collapse_singleton_chain(std::move(entries.front())));
        } else {
            children = std::move(entries);
        }
        Group group("space::" + std::to_string(space.id), std::move(label), {}, std::move(children));
        group.is_space = true;
        out.emplace_back(std::move(group));
    }
    return out;
}

}  // namespace switcher::platform
