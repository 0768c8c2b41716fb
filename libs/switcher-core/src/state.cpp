/*
 * Keeps the position in a switcher as a stack of rows over a shared, read-only tree, where each
 * further row shows the children of the entry selected in the row before it. Rows up to current_
 * have been entered and deeper ones are a preview, which moves of the selection cut and build
 * again through resync_preview. A search or a new set of tabs swaps the tree in shown_ and
 * rebuilds the rows from it. Rows view that tree's entries, so shown_ must keep it alive while
 * they are in use.
 */
#include "switcher_core/state.hpp"

#include <cassert>

#include "switcher_core/search.hpp"

namespace switcher_core::state {

namespace {

const entry::Group* as_group(const Entry* e) { return e ? e->as_group() : nullptr; }

}  // namespace

SwitcherState::SwitcherState(std::vector<Entry> root)
    : root_(std::make_shared<const std::vector<Entry>>(std::move(root))), shown_(root_) {
    frames_.reserve(8);
    frames_.push_back(Frame{*shown_, 0});
    resync_preview();
}

// Cuts the rows below the current one, then opens a row for each selected group in turn until a
// leaf or an empty group ends the chain. With current_ at 1 and four rows, two are dropped first.
// A group that expands on demand also ends the chain, except during a search.
void SwitcherState::resync_preview() {
    assert(!frames_.empty() && "frames stack is never empty");
    if (frames_.size() > current_ + 1) frames_.resize(current_ + 1);
    if (list_search_active()) return;
    while (true) {
        const entry::Group* g = as_group(frames_.back().selected_entry());
        if (!g || g->children.empty() || (g->expand_on_demand && !search)) return;
        frames_.push_back(Frame{g->children, 0});
    }
}

// Takes at most n steps, so a row with only pinned entries keeps its selection. Going back adds n
// before subtracting: index 0 of 5 becomes (0 + 5 - 1) % 5 = 4, where a plain 0 - 1 would wrap the
// unsigned value.
void SwitcherState::step_unpinned(bool forward) {
    Frame& row = frames_[current_];
    const std::size_t n = row.entries.size();
    if (n == 0) return;
    std::size_t i = row.selected;
    for (std::size_t k = 0; k < n; ++k) {
        i = forward ? (i + 1) % n : (i + n - 1) % n;
        if (!row.entries[i].is_pinned()) {
            row.selected = i;
            break;
        }
    }
    resync_preview();
}

void SwitcherState::step_any(bool forward) {
    if (list_search_active()) return;
    Frame& row = frames_[current_];
    const std::size_t n = row.entries.size();
    if (n == 0) return;
    row.selected = forward ? (row.selected + 1) % n : (row.selected + n - 1) % n;
    resync_preview();
}

void SwitcherState::next() { step_unpinned(true); }
void SwitcherState::prev() { step_unpinned(false); }
void SwitcherState::next_including_pinned() { step_any(true); }
void SwitcherState::prev_including_pinned() { step_any(false); }

// Positions out of range change nothing. A preview row can be picked too: it becomes the current
// row, and the rows below it are rebuilt.
void SwitcherState::select_at(std::size_t depth, std::size_t index) {
    if (depth >= frames_.size() || index >= frames_[depth].entries.size()) return;
    frames_[depth].selected = index;
    current_ = depth;
    resync_preview();
}

void SwitcherState::expand() {
    if (list_search_active()) {
        next();
        return;
    }
    const bool last_row = current_ + 1 == frames_.size();
    if (!search && last_row) {
        // Only a window's tabs open here: every other group is already a preview row.
        const entry::Group* g = as_group(frames_[current_].selected_entry());
        if (g && g->expand_on_demand && !g->children.empty()) {
            frames_.push_back(Frame{g->children, 0});
            current_ = frames_.size() - 1;
            resync_preview();
        }
        return;
    }
    if (!last_row) {
        ++current_;
        resync_preview();
    }
}

void SwitcherState::collapse() {
    if (list_search_active()) {
        prev();
        return;
    }
    if (current_ == 0) return;
    --current_;
    const entry::Group* g = as_group(frames_[current_].selected_entry());
    // Leaving a row of tabs closes it; other rows stay as the new preview.
    if (!search && g && g->expand_on_demand) resync_preview();
}

void SwitcherState::set_row_tabs(tabs::TabMap map) {
    if (map == row_tabs_) return;
    row_tabs_ = std::move(map);
    if (search) return;

    // The ids are copied out because replacing shown_ can free the tree that the rows point into.
    std::vector<std::optional<std::string>> recorded;
    recorded.reserve(current_ + 1);
    for (std::size_t r = 0; r <= current_; ++r) {
        const Entry* e = frames_[r].selected_entry();
        recorded.push_back(e ? std::optional<std::string>(e->id()) : std::nullopt);
    }

    shown_ = row_tabs_.empty() ? root_
                               : std::make_shared<const std::vector<Entry>>(tabs::attach_tabs(*root_, row_tabs_));

    frames_.clear();
    std::span<const Entry> entries = *shown_;
    for (std::size_t r = 0;; ++r) {
        std::size_t selected = 0;
        // An id that is gone from the row falls back to index 0. A recorded window that has lost
        // its tabs is a leaf now, so the walk stops there and current_ ends on a shallower row.
        if (recorded[r]) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].id() == *recorded[r]) {
                    selected = i;
                    break;
                }
            }
        }
        frames_.push_back(Frame{entries, selected});
        const entry::Group* g = as_group(frames_.back().selected_entry());
        if (r + 1 >= recorded.size() || !g) break;
        entries = g->children;
    }
    current_ = frames_.size() - 1;
    resync_preview();
}

void SwitcherState::show_rows(std::shared_ptr<const std::vector<Entry>> tree, std::size_t selected) {
    shown_ = std::move(tree);
    frames_.clear();
    frames_.push_back(Frame{*shown_, selected});
    current_ = 0;
    resync_preview();
}

// The previous results when no copy of this state still shows them, to be
// written over in place; a new vector otherwise. A keystroke's results then
// reuse the storage of the last ones instead of freeing and allocating it.
std::shared_ptr<std::vector<Entry>> SwitcherState::take_result_storage() {
    std::shared_ptr<std::vector<Entry>> storage = std::move(results_);
    // Two owners are expected here: storage and shown_. One more means that a copied state still
    // holds these results, so they must not change.
    if (!storage || storage.use_count() != 2 || shown_ != storage) return std::make_shared<std::vector<Entry>>();
    // Nothing may view the entries while they are written over.
    shown_ = root_;
    frames_.assign(1, Frame{*shown_, 0});
    current_ = 0;
    return storage;
}

void SwitcherState::refresh_search() {
    if (!search) return;
    const std::vector<std::string> words = search::search_words(*search);
    std::shared_ptr<std::vector<Entry>> results = take_result_storage();
    // Reads root_, not shown_, so that tabs come from search_tabs alone.
    search::search_tree(*root_, search_tabs, words, search_layout, *results, indents_, scratch_.entries);

    std::size_t selected = 0;
    for (std::size_t i = 0; i < results->size(); ++i) {
        if (!(*results)[i].is_pinned()) {
            selected = i;
            break;
        }
    }
    // Leaves results_ and shown_ as the two owners that take_result_storage checks for on the next
    // refresh.
    results_ = results;
    show_rows(std::move(results), selected);
}

}  // namespace switcher_core::state
