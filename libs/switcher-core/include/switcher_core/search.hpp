#pragma once
// Search over the entry tree: a query's words, how entries match them, and
// the results in each search layout.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "switcher_core/entry.hpp"
#include "switcher_core/raw.hpp"
#include "switcher_core/tabs.hpp"

namespace switcher_core::search {

using entry::Entry;
using raw::SearchLayout;

// Ancestor labels from the top down, then the label, joined by single
// spaces and lower-cased.
std::string haystack(std::span<const std::string_view> ancestor_labels, std::string_view label);

// Every word is a byte substring of `text`; true without words.
bool matches_words(std::string_view text, std::span<const std::string> words);

// The query split at white space, each word lower-cased.
std::vector<std::string> search_words(std::string_view query);

// Keeps the matching entries and the groups on their way; a matching group
// keeps all its descendants; a Space is kept or dropped whole.
std::vector<Entry> filter_tree(std::span<const Entry> entries, std::vector<std::string_view>& ancestor_labels,
                               bool ancestor_matched, std::span<const std::string> words);

bool subtree_matches(std::span<const Entry> children, std::vector<std::string_view>& ancestor_labels,
                     std::string_view group_label, std::span<const std::string> words);

struct Candidate {
    std::string haystack;
    Entry entry;
};
std::vector<Candidate> collect_searchable(std::span<const Entry> entries,
                                          std::vector<std::string_view>& ancestor_labels);

// Pre-order (depth, entry) pairs; a Space's children are not listed.
std::vector<std::pair<std::size_t, Entry>> flatten_list(std::span<const Entry> entries, std::size_t depth);

// The results of `words` over `root`, whose windows show the tab leaves of
// `tabs`, laid out as `layout`, written over `out`; for List, `indents` is
// the depth of each result (empty otherwise). The entries already in `out`
// and in `scratch` (the List layout's filtered tree, kept between calls) are
// written over in place, so their storage serves again.
void search_tree(std::span<const Entry> root, const tabs::TabMap& tabs, std::span<const std::string> words,
                 SearchLayout layout, std::vector<Entry>& out, std::vector<std::size_t>& indents,
                 std::vector<Entry>& scratch);

}  // namespace switcher_core::search
