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

    bool attaches() const { return map_ != nullptr; }

    Entry copy(const Entry& e) const {
        if (!map_) return e;
        return std::move(tabs::attach_tabs(std::span<const Entry>(&e, 1), *map_).front());
    }

private:
    const tabs::TabMap* map_;
};

// Writes a list of entries again from the front. Each entry is assigned over
// the one already in its place, so a keystroke's results take over the
// strings and child lists of the previous results instead of freeing them
// and allocating new ones; finish() drops what is left over.
class Rewriter {
public:
    explicit Rewriter(std::vector<Entry>& v) : v_(v) {}
    Rewriter(const Rewriter&) = delete;
    Rewriter& operator=(const Rewriter&) = delete;

    std::size_t size() const { return n_; }

    void put(const Entry& e) {
        slot().value() = e.value();
        ++n_;
    }
    void put(const Leaf& leaf) {
        slot().value() = leaf;
        ++n_;
    }
    void put(Entry&& e) {
        slot() = std::move(e);
        ++n_;
    }
    // A copy of `e` with the tab groups its windows become.
    void put_with_tabs(const TabSource& src, const Entry& e) {
        if (src.attaches()) {
            put(src.copy(e));
        } else {
            put(e);
        }
    }
    // The leaf a group or a window with tabs shows as in a flat list: its
    // texts and images, no flag.
    void put_leaf_of(const Entry& e) {
        Leaf& leaf = leaf_slot();
        std::visit(
            [&](const auto& x) {
                leaf.id = x.id;
                leaf.label = x.label;
                leaf.icon = x.icon;
                leaf.app_icon = x.app_icon;
            },
            e.value());
        leaf.minimized = false;
        leaf.is_pinned = false;
        leaf.space_cluster_start = false;
        ++n_;
    }

    // The group in the next place with every field of `like` (or of the tab
    // group a window leaf becomes) but its children, which the caller writes
    // again; it joins the list with keep(), else the place is written over.
    Group& open(const Group& like) {
        Group& g = group_slot();
        detail::assign_shell(g, like);
        return g;
    }
    Group& open_tab_group(const Leaf& window) {
        Group& g = group_slot();
        detail::assign_tab_group_shell(g, window);
        return g;
    }
    void keep() { ++n_; }

    void finish() { v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(n_), v_.end()); }

private:
    Entry& slot() {
        if (n_ == v_.size()) v_.emplace_back(Leaf());
        return v_[n_];
    }
    Leaf& leaf_slot() {
        Entry& e = slot();
        if (Leaf* leaf = e.as_leaf()) return *leaf;
        return e.value().emplace<Leaf>();
    }
    Group& group_slot() {
        Entry& e = slot();
        if (Group* g = e.as_group()) return *g;
        return e.value().emplace<Group>();
    }

    std::vector<Entry>& v_;
    std::size_t n_ = 0;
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
                 Rewriter& out) {
    for (const Entry& e : entries) {
        const Group* g = e.as_group();
        if (!g) {
            const std::vector<Leaf>* tabs = src.tabs_of(e);
            const bool matched = ancestor_matched || m.matches(e.label());
            if (!tabs) {
                if (matched) out.put(e);
                continue;
            }
            Group& kept = out.open_tab_group(*e.as_leaf());
            Rewriter kids(kept.children);
            m.push(e.label());
            for (const Leaf& tab : *tabs)
                if (matched || m.matches(tab.label)) kids.put(tab);
            m.pop();
            kids.finish();
            if (kids.size() > 0) out.keep();
            continue;
        }
        const bool matched = ancestor_matched || m.matches(g->label);
        if (!g->is_space && !g->children.empty()) {
            Group& kept = out.open(*g);
            Rewriter kids(kept.children);
            m.push(g->label);
            filter_into(m, src, g->children, matched, kids);
            m.pop();
            kids.finish();
            if (kids.size() > 0) out.keep();
        } else if (matched || subtree_matches_in(m, src, g->children, g->label)) {
            out.put_with_tabs(src, e);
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

// One Flat candidate: an entry as it is, the leaf a window or group shows
// as, a tab, or a copy with tab groups.
struct FlatItem {
    enum Kind { AsIs, LeafOf, Tab, WithTabs } kind;
    const Entry* entry = nullptr;
    const Leaf* tab = nullptr;

    Entry make(const TabSource& src) const {
        switch (kind) {
            case AsIs: return *entry;
            case LeafOf: return leaf_of_group(*entry);
            case Tab: return *tab;
            case WithTabs: return src.copy(*entry);
        }
        return *entry;
    }
    void put(const TabSource& src, Rewriter& out) const {
        switch (kind) {
            case AsIs: out.put(*entry); return;
            case LeafOf: out.put_leaf_of(*entry); return;
            case Tab: out.put(*tab); return;
            case WithTabs: out.put_with_tabs(src, *entry); return;
        }
    }
};

// Visits the Flat candidates in tree order with their search texts.
template <class Visit>
void collect_in(Matcher& m, const TabSource& src, std::span<const Entry> entries, Visit&& visit) {
    for (const Entry& e : entries) {
        const Group* g = e.as_group();
        if (!g) {
            if (const std::vector<Leaf>* tabs = src.tabs_of(e)) {
                visit(e.label(), FlatItem{FlatItem::LeafOf, &e});
                for (const Leaf& tab : *tabs) visit(tab.label, FlatItem{FlatItem::Tab, nullptr, &tab});
            } else {
                visit(e.label(), FlatItem{FlatItem::AsIs, &e});
            }
        } else if (g->expand_on_demand) {
            // The window itself, then its tabs without the window's title.
            visit(g->label, FlatItem{FlatItem::LeafOf, &e});
            collect_in(m, src, g->children, visit);
        } else if (!g->is_space && !g->children.empty()) {
            m.push(g->label);
            collect_in(m, src, g->children, visit);
            m.pop();
        } else {
            visit(g->label, FlatItem{FlatItem::WithTabs, &e});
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

// The List rows of a filtered tree: each entry in pre-order with its depth;
// a Space's children are not listed.
void list_rows(std::span<const Entry> entries, std::size_t depth, std::vector<std::size_t>& depths, Rewriter& out) {
    for (const Entry& e : entries) {
        depths.push_back(depth);
        out.put(e);
        const Group* g = e.as_group();
        if (g && !g->is_space) list_rows(g->children, depth + 1, depths, out);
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
    Rewriter writer(out);
    filter_into(m, TabSource(nullptr), entries, ancestor_matched, writer);
    writer.finish();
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
    const TabSource none(nullptr);
    collect_in(m, none, entries, [&](std::string_view label, const FlatItem& item) {
        out.push_back(Candidate{m.haystack(label), item.make(none)});
    });
    return out;
}

std::vector<std::pair<std::size_t, Entry>> flatten_list(std::span<const Entry> entries, std::size_t depth) {
    std::vector<std::pair<std::size_t, Entry>> out;
    flatten_into(entries, depth, out);
    return out;
}

void search_tree(std::span<const Entry> root, const tabs::TabMap& tabs, std::span<const std::string> words,
                 SearchLayout layout, std::vector<Entry>& out, std::vector<std::size_t>& indents,
                 std::vector<Entry>& scratch) {
    const TabSource src(&tabs);
    Matcher m(words);
    Rewriter rows(out);
    indents.clear();
    switch (layout) {
    case SearchLayout::MatchSwitcher:
        filter_into(m, src, root, false, rows);
        break;
    case SearchLayout::Flat:
        collect_in(m, src, root, [&](std::string_view label, const FlatItem& item) {
            if (m.matches(label)) item.put(src, rows);
        });
        break;
    case SearchLayout::List: {
        Rewriter filtered(scratch);
        filter_into(m, src, root, false, filtered);
        filtered.finish();
        list_rows(scratch, 0, indents, rows);
        break;
    }
    }
    rows.finish();
}

}  // namespace switcher_core::search
