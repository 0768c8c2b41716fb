#include <memory>

#include "switcher_core/state.hpp"
#include "switcher_core/text.hpp"

namespace switcher_core::state {

namespace {

using entry::Group;
using entry::Leaf;

// Builds search texts from the lower-cased ancestor labels kept as one
// prefix, so that each label is lower-cased once per refresh. Lower-casing
// the parts apart gives the joined text's result: a blank is neither cased
// nor case-ignorable, so no casing context crosses it.
class Matcher {
public:
    explicit Matcher(std::span<const std::string> words) : words_(words) {}

    void push(std::string_view label) {
        marks_.push_back(prefix_.size());
        if (marks_.size() > 1) prefix_.push_back(' ');
        text::append_lower(prefix_, label);
    }

    void pop() {
        prefix_.resize(marks_.back());
        marks_.pop_back();
    }

    void push_all(std::span<const std::string_view> labels) {
        for (std::string_view label : labels) push(label);
    }

    const std::string& haystack(std::string_view label) {
        scratch_.assign(prefix_);
        if (!marks_.empty()) scratch_.push_back(' ');
        text::append_lower(scratch_, label);
        return scratch_;
    }

    bool matches(std::string_view label) {
        if (words_.empty()) return true;
        return matches_words(haystack(label), words_);
    }

private:
    std::span<const std::string> words_;
    std::string prefix_;
    std::vector<std::size_t> marks_;
    std::string scratch_;
};

Group copy_without_children(const Group& g) {
    Group copy;
    copy.id = g.id;
    copy.label = g.label;
    copy.icon = g.icon;
    copy.app_icon = g.app_icon;
    copy.is_minimized_group = g.is_minimized_group;
    copy.is_other_group = g.is_other_group;
    copy.is_pinned = g.is_pinned;
    copy.is_space = g.is_space;
    copy.is_mode_group = g.is_mode_group;
    copy.is_space_group = g.is_space_group;
    copy.expand_on_demand = g.expand_on_demand;
    return copy;
}

bool subtree_matches_in(Matcher& m, std::span<const Entry> children, std::string_view group_label) {
    m.push(group_label);
    bool found = false;
    for (const Entry& child : children) {
        const Group* g = child.as_group();
        if (m.matches(child.label()) || (g && subtree_matches_in(m, g->children, g->label))) {
            found = true;
            break;
        }
    }
    m.pop();
    return found;
}

void filter_into(Matcher& m, std::span<const Entry> entries, bool ancestor_matched, std::vector<Entry>& out) {
    for (const Entry& e : entries) {
        const Group* g = e.as_group();
        if (!g) {
            if (ancestor_matched || m.matches(e.label())) out.push_back(e);
            continue;
        }
        const bool matched = ancestor_matched || m.matches(g->label);
        if (!g->is_space && !g->children.empty()) {
            Group kept = copy_without_children(*g);
            m.push(g->label);
            filter_into(m, g->children, matched, kept.children);
            m.pop();
            if (!kept.children.empty()) out.emplace_back(std::move(kept));
        } else if (matched || subtree_matches_in(m, g->children, g->label)) {
            out.push_back(e);
        }
    }
}

Leaf leaf_of_group(const Group& g) {
    Leaf leaf(g.id, g.label, g.icon);
    leaf.app_icon = g.app_icon;
    return leaf;
}

// Visits the Flat candidates in tree order with their search texts.
template <class Visit>
void collect_in(Matcher& m, std::span<const Entry> entries, Visit&& visit) {
    for (const Entry& e : entries) {
        const Group* g = e.as_group();
        if (!g) {
            visit(e.label(), [&] { return e; });
        } else if (g->expand_on_demand) {
            // The window itself, then its tabs without the window's title.
            visit(g->label, [&] { return Entry(leaf_of_group(*g)); });
            collect_in(m, g->children, visit);
        } else if (!g->is_space && !g->children.empty()) {
            m.push(g->label);
            collect_in(m, g->children, visit);
            m.pop();
        } else {
            visit(g->label, [&] { return e; });
        }
    }
}

void flatten_into(std::span<const Entry> entries, std::size_t depth, std::vector<std::pair<std::size_t, Entry>>& out) {
    for (const Entry& e : entries) {
        out.emplace_back(depth, e);
        const Group* g = e.as_group();
        if (g && !g->is_space) flatten_into(g->children, depth + 1, out);
    }
}

}  // namespace

std::string haystack(std::span<const std::string_view> ancestor_labels, std::string_view label) {
    std::string joined;
    for (std::string_view a : ancestor_labels) joined.append(a).push_back(' ');
    joined.append(label);
    return text::to_lower(joined);
}

bool matches_words(std::string_view text, std::span<const std::string> words) {
    for (const std::string& word : words)
        if (text.find(word) == std::string_view::npos) return false;
    return true;
}

std::vector<std::string> search_words(std::string_view query) {
    std::vector<std::string> words;
    for (std::string_view word : text::split_white_space(query)) words.push_back(text::to_lower(word));
    return words;
}

std::vector<Entry> filter_tree(std::span<const Entry> entries, std::vector<std::string_view>& ancestor_labels,
                               bool ancestor_matched, std::span<const std::string> words) {
    Matcher m(words);
    m.push_all(ancestor_labels);
    std::vector<Entry> out;
    filter_into(m, entries, ancestor_matched, out);
    return out;
}

bool subtree_matches(std::span<const Entry> children, std::vector<std::string_view>& ancestor_labels,
                     std::string_view group_label, std::span<const std::string> words) {
    Matcher m(words);
    m.push_all(ancestor_labels);
    return subtree_matches_in(m, children, group_label);
}

std::vector<Candidate> collect_searchable(std::span<const Entry> entries,
                                          std::vector<std::string_view>& ancestor_labels) {
    Matcher m({});
    m.push_all(ancestor_labels);
    std::vector<Candidate> out;
    collect_in(m, entries, [&](std::string_view label, auto&& make) {
        out.push_back(Candidate{m.haystack(label), make()});
    });
    return out;
}

std::vector<std::pair<std::size_t, Entry>> flatten_list(std::span<const Entry> entries, std::size_t depth) {
    std::vector<std::pair<std::size_t, Entry>> out;
    flatten_into(entries, depth, out);
    return out;
}

void SwitcherState::refresh_search() {
    if (!search) return;
    const std::vector<std::string> words = search_words(*search);
    indents_.clear();

    std::shared_ptr<const std::vector<Entry>> source = root_;
    if (!search_tabs.empty())
        source = std::make_shared<const std::vector<Entry>>(tabs::attach_tabs(*root_, search_tabs));

    auto results = std::make_shared<std::vector<Entry>>();
    Matcher m(words);
    switch (search_layout) {
    case SearchLayout::MatchSwitcher:
        filter_into(m, *source, false, *results);
        break;
    case SearchLayout::Flat:
        collect_in(m, *source, [&](std::string_view label, auto&& make) {
            if (m.matches(label)) results->push_back(make());
        });
        break;
    case SearchLayout::List: {
        std::vector<Entry> filtered;
        filter_into(m, *source, false, filtered);
        std::vector<std::pair<std::size_t, Entry>> flat;
        flatten_into(filtered, 0, flat);
        results->reserve(flat.size());
        indents_.reserve(flat.size());
        for (auto& [depth, e] : flat) {
            indents_.push_back(depth);
            results->push_back(std::move(e));
        }
        break;
    }
    }

    std::size_t selected = 0;
    for (std::size_t i = 0; i < results->size(); ++i) {
        if (!(*results)[i].is_pinned()) {
            selected = i;
            break;
        }
    }
    show_rows(std::move(results), selected);
}

}  // namespace switcher_core::state
