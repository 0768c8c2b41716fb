// Entry-tree helpers that the Spaces layer and the previews share with the worker.

#include "switcher/window_number.hpp"
#include "switcher/worker.hpp"

namespace switcher::worker {

Entry collapse_singleton_chain(Entry entry) {
    while (true) {
        auto* group = entry.as_group();
        if (group == nullptr || group->children.size() != 1) return entry;
        // Moved to a local first: assigning straight from the child would overwrite the group that
        // still owns it.
        Entry child = std::move(group->children.front());
        entry = std::move(child);
    }
}

void collect_window_ids(const Entry& entry, std::vector<std::uint32_t>& out) {
    const auto* group = entry.as_group();
    // An expand_on_demand group counts as a leaf: its own id is parsed and its children are not
    // visited. Ids that do not parse add nothing.
    if (group == nullptr || group->expand_on_demand) {
        if (auto number = window_number::parse(entry.id())) out.push_back(*number);
        return;
    }
    for (const Entry& child : group->children) collect_window_ids(child, out);
}

}  // namespace switcher::worker
