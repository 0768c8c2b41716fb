/*
 * Implements the entry tree: an Entry holds either a Leaf or a Group, and a Group owns a vector of
 * further entries. The accessors visit whichever is held, so callers need not ask for the kind
 * first.
 */
#include "switcher_core/entry.hpp"

namespace switcher_core::entry {

Leaf::Leaf(std::string id_, std::string label_, ImageRef icon_)
    : id(std::move(id_)), label(std::move(label_)), icon(std::move(icon_)) {}

Group::Group() = default;
Group::Group(std::string id_, std::string label_, ImageRef icon_, std::vector<Entry> children_)
    : id(std::move(id_)), label(std::move(label_)), children(std::move(children_)), icon(std::move(icon_)) {}
Group::Group(const Group&) = default;
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(const Group&) = default;
Group& Group::operator=(Group&&) noexcept = default;
Group::~Group() = default;

// Recurses through the children. The fields are listed by hand, so a new one left out here would
// make differing groups compare equal.
bool operator==(const Group& a, const Group& b) {
    return a.id == b.id && a.label == b.label && a.children == b.children && a.icon == b.icon &&
           a.app_icon == b.app_icon && a.is_minimized_group == b.is_minimized_group &&
           a.is_other_group == b.is_other_group && a.is_pinned == b.is_pinned &&
           a.is_space == b.is_space && a.is_mode_group == b.is_mode_group &&
           a.is_space_group == b.is_space_group && a.expand_on_demand == b.expand_on_demand;
}

// The spelled-out return type keeps the lambda from returning a copy, which would leave the
// reference dangling.
const std::string& Entry::id() const {
    return std::visit([](const auto& e) -> const std::string& { return e.id; }, value_);
}

const std::string& Entry::label() const {
    return std::visit([](const auto& e) -> const std::string& { return e.label; }, value_);
}

bool Entry::is_pinned() const {
    return std::visit([](const auto& e) { return e.is_pinned; }, value_);
}

// A view into the group's own vector, valid only while that stays unchanged; empty for a leaf.
std::span<const Entry> Entry::children() const {
    if (const Group* g = as_group()) return g->children;
    return {};
}

bool operator==(const Entry& a, const Entry& b) { return a.value_ == b.value_; }

Leaf settings_entry() {
    Leaf leaf{std::string(settings_entry_id), std::string(settings_entry_label), ImageRef()};
    leaf.is_pinned = true;
    return leaf;
}

}  // namespace switcher_core::entry
