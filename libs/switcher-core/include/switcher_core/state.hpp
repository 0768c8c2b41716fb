#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "switcher_core/entry.hpp"
#include "switcher_core/raw.hpp"
#include "switcher_core/tabs.hpp"

namespace switcher_core::state {

using entry::Entry;
using raw::SearchLayout;

// One row: its entries and the selected index (0 in an empty row).
// The entries are a read-only view into the state's current tree, which the
// state (and every copy of it) keeps alive and never changes in place; a row
// therefore behaves as its own copy without paying for one on every key
// press. A Frame taken out of a state stays valid until the state rebuilds
// its rows (set_row_tabs, refresh_search) or goes away; copy the entries to
// keep them longer.
struct Frame {
    std::span<const Entry> entries;
    std::size_t selected = 0;

    // Null when the selection is out of range.
    const Entry* selected_entry() const { return selected < entries.size() ? &entries[selected] : nullptr; }
};

// Navigation state of one open overlay.
class SwitcherState {
public:
    explicit SwitcherState(std::vector<Entry> root);

    // Set by the owner: the query (present once a search has started), the
    // layout used while searching, and the tab leaves a search shows.
    std::optional<std::string> search;
    SearchLayout search_layout = SearchLayout::MatchSwitcher;
    tabs::TabMap search_tabs;

    // The tree as built, without tab groups.
    const std::vector<Entry>& root() const { return *root_; }
    // Every row from row 0, each with its selection.
    std::span<const Frame> visible_path() const { return frames_; }
    std::span<const Frame> frames() const { return frames_; }
    std::size_t current() const { return current_; }
    // Depth of each result of a List search; empty otherwise.
    const std::vector<std::size_t>& indents() const { return indents_; }
    const tabs::TabMap& row_tabs() const { return row_tabs_; }

    bool search_active() const { return search.has_value(); }
    bool list_search_active() const { return search && search_layout == SearchLayout::List; }

    void next();
    void prev();
    void next_including_pinned();
    void prev_including_pinned();
    void select_at(std::size_t depth, std::size_t index);
    void expand();
    void collapse();
    void resync_preview();
    void set_row_tabs(tabs::TabMap map);
    void refresh_search();

private:
    void step_unpinned(bool forward);
    void step_any(bool forward);
    void show_rows(std::shared_ptr<const std::vector<Entry>> tree, std::size_t selected);
    std::shared_ptr<std::vector<Entry>> take_result_storage();

    std::shared_ptr<const std::vector<Entry>> root_;
    // The tree the rows show (the root, the root with tabs, or search
    // results); rows point into it, so it is replaced whole, never edited.
    std::shared_ptr<const std::vector<Entry>> shown_;
    // The last search results (also `shown_` while they are on screen).
    std::shared_ptr<std::vector<Entry>> results_;
    std::vector<Frame> frames_;
    std::vector<std::size_t> indents_;
    // Working storage of a List search, kept to be written over by the next
    // one; a copy of the state starts without it.
    struct Scratch {
        std::vector<Entry> entries;
        Scratch() = default;
        Scratch(const Scratch&) {}
        Scratch(Scratch&&) noexcept = default;
        Scratch& operator=(const Scratch&) { return *this; }
        Scratch& operator=(Scratch&&) noexcept = default;
        ~Scratch() = default;
    } scratch_;
    tabs::TabMap row_tabs_;
    std::size_t current_ = 0;
};

}  // namespace switcher_core::state
