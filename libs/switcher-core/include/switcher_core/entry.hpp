#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "switcher_core/image_ref.hpp"

namespace switcher_core::entry {

using image_ref::ImageRef;

class Entry;

// An entry without children: a window, an application without windows, a
// browser tab or the settings entry.
struct Leaf {
    std::string id;
    std::string label;
    ImageRef icon;
    // Badge: the owning application's icon or the profile's avatar.
    ImageRef app_icon;
    bool minimized = false;
    // Skipped by plain next/previous moves and by a search's first pick.
    bool is_pinned = false;
    bool space_cluster_start = false;

    Leaf() = default;
    // No badge, every flag false.
    Leaf(std::string id, std::string label, ImageRef icon);

    friend bool operator==(const Leaf&, const Leaf&) = default;
};

struct Group {
    std::string id;
    std::string label;
    std::vector<Entry> children;
    ImageRef icon;
    ImageRef app_icon;
    bool is_minimized_group = false;
    bool is_other_group = false;
    bool is_pinned = false;
    bool is_space = false;
    bool is_mode_group = false;
    bool is_space_group = false;
    // Children are a window's browser tabs: opened only on explicit expand.
    bool expand_on_demand = false;

    Group();
    // No badge, every flag false; an empty child list stays a group.
    Group(std::string id, std::string label, ImageRef icon, std::vector<Entry> children);
    Group(const Group&);
    Group(Group&&) noexcept;
    Group& operator=(const Group&);
    Group& operator=(Group&&) noexcept;
    ~Group();

    friend bool operator==(const Group&, const Group&);
};

// A group or a leaf. Copying copies the whole subtree; Bytes images are shared.
class Entry {
public:
    Entry(Leaf leaf) : value_(std::move(leaf)) {}    // NOLINT: implicit on purpose
    Entry(Group group) : value_(std::move(group)) {}  // NOLINT: implicit on purpose

    bool is_group() const { return std::holds_alternative<Group>(value_); }
    bool is_leaf() const { return std::holds_alternative<Leaf>(value_); }

    const std::string& id() const;
    const std::string& label() const;
    bool is_pinned() const;
    // A group's children; empty for a leaf.
    std::span<const Entry> children() const;

    // Null unless the entry is of that kind.
    const Leaf* as_leaf() const { return std::get_if<Leaf>(&value_); }
    Leaf* as_leaf() { return std::get_if<Leaf>(&value_); }
    const Group* as_group() const { return std::get_if<Group>(&value_); }
    Group* as_group() { return std::get_if<Group>(&value_); }

    const std::variant<Leaf, Group>& value() const { return value_; }
    std::variant<Leaf, Group>& value() { return value_; }

    friend bool operator==(const Entry&, const Entry&);

private:
    std::variant<Leaf, Group> value_;
};

// The id of an entry as a type of its own: key of the maps from a window's
// id to its tab leaves. Its text form is the id unchanged.
class EntryId {
public:
    EntryId() = default;
    explicit EntryId(std::string id) : id_(std::move(id)) {}
    explicit EntryId(std::string_view id) : id_(id) {}
    explicit EntryId(const char* id) : id_(id) {}

    const std::string& str() const { return id_; }
    const std::string& to_string() const { return id_; }

    friend bool operator==(const EntryId&, const EntryId&) = default;
    friend std::strong_ordering operator<=>(const EntryId&, const EntryId&) = default;
    friend std::ostream& operator<<(std::ostream& out, const EntryId& id) { return out << id.id_; }

private:
    std::string id_;
};

inline constexpr std::string_view settings_entry_id = "__korvel_settings__";
inline constexpr std::string_view settings_entry_label = "Settings";

// The settings leaf as the controller appends it: no icon, no badge, pinned.
Leaf settings_entry();

}  // namespace switcher_core::entry

template <>
struct std::hash<switcher_core::entry::EntryId> {
    std::size_t operator()(const switcher_core::entry::EntryId& id) const noexcept {
        return std::hash<std::string>{}(id.str());
    }
};
