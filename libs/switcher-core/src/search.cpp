#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>
#include <variant>

#include "switcher_core/search.hpp"

#include "group_shell.hpp"
#include "switcher_core/text.hpp"

namespace switcher_core::search {

namespace {

using entry::Group;
using entry::Leaf;

// Matches search texts without building them. A search text is the
// lower-cased labels of the ancestors and the entry joined by blanks; a
// word holds no white space, so it occurs in that text exactly when it
// occurs in one of the parts. Each ancestor level therefore records which
// words its labels hold so far, and an entry only lower-cases its own
// label, and only while some word is still missing. Lower-casing the parts
// apart gives the joined text's result: a blank is neither cased nor
// case-ignorable, so no casing context crosses it.
class Matcher {
public:
    explicit Matcher(std::span<const std::string> words, bool keep_text = false)
        : words_(words), keep_text_(keep_text) {}

    void push(std::string_view label) {
        const std::size_t n = words_.size();
        const std::size_t base = found_.size();
        found_.resize(base + n, 0);
        if (depth_ > 0) std::copy_n(found_.begin() + static_cast<std::ptrdiff_t>(base - n), n, found_.begin() + static_cast<std::ptrdiff_t>(base));
        bool lowered = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (found_[base + i]) continue;
            if (!lowered) {
                lower_into_scratch(label);
                lowered = true;
            }
            if (scratch_.find(words_[i]) != std::string::npos) found_[base + i] = 1;
        }
        if (keep_text_) {
            marks_.push_back(prefix_.size());
            if (depth_ > 0) prefix_.push_back(' ');
            text::append_lower(prefix_, label);
        }
        ++depth_;
    }

    void pop() {
        found_.resize(found_.size() - words_.size());
        if (keep_text_) {
            prefix_.resize(marks_.back());
            marks_.pop_back();
        }
        --depth_;
    }

    void push_all(std::span<const std::string_view> labels) {
        for (std::string_view label : labels) push(label);
    }

    // The full search text; only with `keep_text`.
    const std::string& haystack(std::string_view label) {
        scratch_.assign(prefix_);
        if (depth_ > 0) scratch_.push_back(' ');
        text::append_lower(scratch_, label);
        return scratch_;
    }

    bool matches(std::string_view label) {
        const std::size_t n = words_.size();
        const std::uint8_t* have = depth_ > 0 ? found_.data() + found_.size() - n : nullptr;
        bool lowered = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (have && have[i]) continue;
            if (!lowered) {
                lower_into_scratch(label);
                lowered = true;
            }
            if (scratch_.find(words_[i]) == std::string::npos) return false;
        }
        return true;
    }

private:
    void lower_into_scratch(std::string_view label) {
        scratch_.clear();
        text::append_lower(scratch_, label);
    }

    std::span<const std::string> words_;
    bool keep_text_;
    std::size_t depth_ = 0;
    // One row of flags per level: word i occurs in the labels down to it.
    std::vector<std::uint8_t> found_;
    std::string prefix_;
    std::vector<std::size_t> marks_;
    std::string scratch_;
};


// The tab leaves a search shows under a window, applied while walking the
// tree so that the session's tree is never copied whole for a keystroke:
// a window leaf with tabs is seen exactly as the tab group it becomes.
class TabSource {
public:
    explicit TabSource(const tabs::TabMap* map) : map_(map && !map->empty() ? map : nullptr) {}

    // The tabs of a window leaf, or null.
    const std::vector<Leaf>* tabs_of(const Entry& e) const {
        if (!map_ || !e.is_leaf()) return nullptr;
        const auto it = map_->find(entry::EntryId(e.id()));
        return it == map_->end() || it->second.empty() ? nullptr : &it->second;
    }

    Entry copy(const Entry& e) const {
        if (!map_) return e;
        return std::move(tabs::attach_tabs(std::span<const Entry>(&e, 1), *map_).front());
    }

private:
    const tabs::TabMap* map_;
};

bool subtree_matches_in(Matcher& m, const TabSource& src, std::span<const Entry> children,
                        std::string_view group_label) {
    m.push(group_label);
    bool found = false;
    for (const Entry& child : children) {
        if (m.matches(child.label())) {
            found = true;
        } else if (const Group* g = child.as_group()) {
            found = subtree_matches_in(m, src, g->children, g->label);
        } else if (const std::vector<Leaf>* tabs = src.tabs_of(child)) {
            m.push(child.label());
            for (const Leaf& tab : *tabs)
                if ((found = m.matches(tab.label))) break;
            m.pop();
        }
        if (found) break;
    }
    m.pop();
    return found;
}

void filter_into(Matcher& m, const TabSource& src, std::span<const Entry> entries, bool ancestor_matched,
                 std::vector<Entry>& out) {
    for (const Entry& e : entries) {
        const Group* g = e.as_group();
        if (!g) {
            const std::vector<Leaf>* tabs = src.tabs_of(e);
            const bool matched = ancestor_matched || m.matches(e.label());
            if (!tabs) {
                if (matched) out.push_back(e);
                continue;
            }
            Group kept = detail::tab_group_shell(*e.as_leaf());
            if (matched) kept.children.reserve(tabs->size());
            m.push(e.label());
            for (const Leaf& tab : *tabs)
                if (matched || m.matches(tab.label)) kept.children.emplace_back(tab);
            m.pop();
            if (!kept.children.empty()) out.emplace_back(std::move(kept));
            continue;
        }
        const bool matched = ancestor_matched || m.matches(g->label);
        if (!g->is_space && !g->children.empty()) {
            Group kept = detail::group_shell(*g);
            if (matched) kept.children.reserve(g->children.size());
            m.push(g->label);
            filter_into(m, src, g->children, matched, kept.children);
            m.pop();
            if (!kept.children.empty()) out.emplace_back(std::move(kept));
        } else if (matched || subtree_matches_in(m, src, g->children, g->label)) {
            out.push_back(src.copy(e));
        }
    }
}

Leaf leaf_of_group(const Entry& e) {
    const auto& [id, label, icon, app_icon] = std::visit(
        [](const auto& x) { return std::tie(x.id, x.label, x.icon, x.app_icon); }, e.value());
    Leaf leaf(id, label, icon);
    leaf.app_icon = app_icon;
    return leaf;
}

// Visits the Flat candidates in tree order with their search texts.
template <class Visit>
void collect_in(Matcher& m, const TabSource& src, std::span<const Entry> entries, Visit&& visit) {
    for (const Entry& e : entries) {
        const Group* g = e.as_group();
        if (!g) {
            if (const std::vector<Leaf>* tabs = src.tabs_of(e)) {
                visit(e.label(), [&] { return Entry(leaf_of_group(e)); });
                for (const Leaf& tab : *tabs) visit(tab.label, [&] { return Entry(tab); });
            } else {
                visit(e.label(), [&] { return e; });
            }
        } else if (g->expand_on_demand) {
            // The window itself, then its tabs without the window's title.
            visit(g->label, [&] { return Entry(leaf_of_group(e)); });
            collect_in(m, src, g->children, visit);
        } else if (!g->is_space && !g->children.empty()) {
            m.push(g->label);
            collect_in(m, src, g->children, visit);
            m.pop();
        } else {
            visit(g->label, [&] { return src.copy(e); });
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

void flatten_copying(std::span<const Entry> entries, std::size_t depth, std::vector<std::size_t>& depths,
                     std::vector<Entry>& out) {
    for (const Entry& e : entries) {
        depths.push_back(depth);
        out.push_back(e);
        const Group* g = e.as_group();
        if (g && !g->is_space) flatten_copying(g->children, depth + 1, depths, out);
    }
}

std::size_t listed_count(std::span<const Entry> entries) {
    std::size_t n = entries.size();
    for (const Entry& e : entries) {
        const Group* g = e.as_group();
        if (g && !g->is_space) n += listed_count(g->children);
    }
    return n;
}

// Same, consuming the entries: each top-level entry moves into its own slot
// once its descendants have been copied out of it.
void flatten_moving(std::vector<Entry>& entries, std::size_t depth, std::vector<std::size_t>& depths,
                    std::vector<Entry>& out) {
    for (Entry& e : entries) {
        const std::size_t slot = out.size();
        depths.push_back(depth);
        out.push_back(Leaf());
        const Group* g = e.as_group();
        if (g && !g->is_space) flatten_copying(g->children, depth + 1, depths, out);
        out[slot] = std::move(e);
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
    filter_into(m, TabSource(nullptr), entries, ancestor_matched, out);
    return out;
}

bool subtree_matches(std::span<const Entry> children, std::vector<std::string_view>& ancestor_labels,
                     std::string_view group_label, std::span<const std::string> words) {
    Matcher m(words);
    m.push_all(ancestor_labels);
    return subtree_matches_in(m, TabSource(nullptr), children, group_label);
}

std::vector<Candidate> collect_searchable(std::span<const Entry> entries,
                                          std::vector<std::string_view>& ancestor_labels) {
    Matcher m({}, true);
    m.push_all(ancestor_labels);
    std::vector<Candidate> out;
    collect_in(m, TabSource(nullptr), entries, [&](std::string_view label, auto&& make) {
        out.push_back(Candidate{m.haystack(label), make()});
    });
    return out;
}

std::vector<std::pair<std::size_t, Entry>> flatten_list(std::span<const Entry> entries, std::size_t depth) {
    std::vector<std::pair<std::size_t, Entry>> out;
    flatten_into(entries, depth, out);
    return out;
}

void search_tree(std::span<const Entry> root, const tabs::TabMap& tabs, std::span<const std::string> words,
                 SearchLayout layout, std::vector<Entry>& out, std::vector<std::size_t>& indents) {
    const TabSource src(&tabs);
    Matcher m(words);
    switch (layout) {
    case SearchLayout::MatchSwitcher:
        filter_into(m, src, root, false, out);
        break;
    case SearchLayout::Flat:
        collect_in(m, src, root, [&](std::string_view label, auto&& make) {
            if (m.matches(label)) out.push_back(make());
        });
        break;
    case SearchLayout::List: {
        std::vector<Entry> filtered;
        filter_into(m, src, root, false, filtered);
        const std::size_t count = listed_count(filtered);
        out.reserve(out.size() + count);
        indents.reserve(indents.size() + count);
        flatten_moving(filtered, 0, indents, out);
        break;
    }
    }
}

}  // namespace switcher_core::search
