/*
 * Turns a text listing of browser tabs into switcher entries. parse_osa_tabs reads the listing,
 * group_tab_windows gathers its tabs by browser and window, and match_windows pairs those windows
 * with the switcher's own by bounds, then titles, then elimination. attach_tabs works from a map
 * of window entry ids to tab leaves and replaces each window that has tabs with a group. The
 * functions share no state, and a record that cannot be read is dropped without affecting the
 * others. An id written by tab_entry_id carries what parse_tab_entry_id needs to find the tab
 * again.
 */
#include "switcher_core/tabs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "group_shell.hpp"
#include "switcher_core/text.hpp"

namespace switcher_core::tabs {

namespace {

// ASCII control characters divide the listing, one between tabs and one between the fields of a
// tab, so commas and quotes in a title need no escaping.
constexpr char record_separator = '\x1E';
constexpr char unit_separator = '\x1F';
// Enough fields to read every known one; more only lengthen the URL.
constexpr std::size_t known_fields = 7;

// Removes line breaks at the two ends only; blanks and field separators stay, so empty leading or
// trailing fields still count.
std::string_view strip_line_breaks(std::string_view s) {
    auto is_break = [](char c) { return c == '\r' || c == '\n'; };
    while (!s.empty() && is_break(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_break(s.back())) s.remove_suffix(1);
    return s;
}

// An optional "+" then one or more ASCII digits, fitting 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, since the product could wrap. For the largest value,
        // 18446744073709551615, the prefix 1844674407370955161 may take a final 5 (the limit is
        // exactly that prefix) but not a 6, for which the limit is one lower.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Decimal floating point: optional sign, digits with an optional fraction,
// optional exponent. No "inf", "nan" or hexadecimal forms.
std::optional<double> parse_decimal(std::string_view s) {
    // A first pass checks the whole grammar by hand and std::from_chars then computes the value.
    // The sign is handled here because from_chars does not accept a leading "+".
    std::size_t i = 0;
    const std::size_t n = s.size();
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const std::size_t mantissa_start = i;
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t digits = 0;
    // Decimal position of the first non-zero digit, to tell overflow from underflow.
    long long magnitude = 0;
    // magnitude ends up as the power of ten for which the number is 0.d... times that power: "250"
    // gives 3, "0.5" gives 0 and "0.004" gives -2. Leading zeros do not count as integer digits.
    bool seen_nonzero = false;
    long long int_digits = 0;
    while (i < n && is_digit(s[i])) {
        if (s[i] != '0' && !seen_nonzero) {
            seen_nonzero = true;
            magnitude = 0;
        }
        if (seen_nonzero) ++int_digits;
        ++i;
        ++digits;
    }
    if (seen_nonzero) magnitude = int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        long long zeros = 0;
        while (i < n && is_digit(s[i])) {
            if (!seen_nonzero) {
                if (s[i] == '0') {
                    ++zeros;
                } else {
                    seen_nonzero = true;
                    magnitude = -zeros;
                }
            }
            ++i;
            ++digits;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            exp_negative = s[i] == '-';
            ++i;
        }
        if (i >= n || !is_digit(s[i])) return std::nullopt;
        while (i < n && is_digit(s[i])) {
            // Stops growing once it reaches a million, so a long run of digits cannot overflow.
            // The remaining digits are still consumed, and the value is already far outside the
            // range of a double.
            if (exponent < 1'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (exp_negative) exponent = -exponent;
    }
    if (i != n) return std::nullopt;

    double value = 0;
    const char* first = s.data() + mantissa_start;
    const auto [ptr, ec] = std::from_chars(first, s.data() + n, value, std::chars_format::general);
    // from_chars reports both directions with the same error and leaves value unset, so the sign
    // of the total power decides: "1e400" gives 1 + 400 and reads as infinity, "1e-400" gives 1 -
    // 400 and reads as zero.
    if (ec == std::errc::result_out_of_range) {
        // Too large for a double reads as infinity, too small as zero.
        value = (seen_nonzero && magnitude + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != s.data() + n) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::int32_t round_to_i32(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);  // halves away from zero
    // Clamps before the cast, because converting a double outside the target range is undefined
    // behaviour. Infinities end at the limits as well.
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// "left,top,right,bottom" -> x, y, width, height.
std::optional<TabBounds> parse_bounds(std::string_view field) {
    field = text::trim_white_space(field);
    double values[4];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = field.find(',', start);
        const std::string_view part =
            field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Refuses a fifth part before it could be written past the end of values.
        if (count == 4) return std::nullopt;
        const auto value = parse_decimal(text::trim_white_space(part));
        if (!value) return std::nullopt;
        values[count++] = *value;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (count != 4) return std::nullopt;
    const double left = values[0], top = values[1], right = values[2], bottom = values[3];
    // Empty and inverted rectangles are refused. Written as negated comparisons, the test would
    // also refuse a NaN.
    if (!(right > left) || !(bottom > top)) return std::nullopt;
    // The size is rounded from the exact difference, not from the rounded edges: left 0.4 and
    // right 10.6 give x 0 and width 10, where rounding the edges first would give 11.
    return TabBounds{round_to_i32(left), round_to_i32(top), round_to_i32(right - left),
                     round_to_i32(bottom - top)};
}

std::optional<BrowserTab> parse_record(std::string_view browser_id, std::string_view piece) {
    piece = strip_line_breaks(piece);
    if (piece.empty()) return std::nullopt;

    // Fields in order: window id, window name, index, active flag, title, URL and optional bounds.
    // The first six are required, though name, title and URL may be empty.
    std::string_view fields[known_fields];
    std::size_t count = 0;
    std::size_t url_start = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t sep = piece.find(unit_separator, start);
        const std::size_t end = sep == std::string_view::npos ? piece.size() : sep;
        // Remembers where the sixth field begins, so that the URL can be cut from the piece as a
        // whole if it turns out to contain separators. Counting goes on past the stored fields to
        // detect that.
        if (count == 5) url_start = start;
        if (count < known_fields) fields[count] = piece.substr(start, end - start);
        ++count;
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    if (count < 6) return std::nullopt;

    const std::string_view window_id = text::trim_white_space(fields[0]);
    if (window_id.empty()) return std::nullopt;
    const auto index = parse_unsigned(text::trim_white_space(fields[2]));
    // Tab indexes start at 1; parse_tab_entry_id refuses 0 in the same way.
    if (!index || *index == 0) return std::nullopt;
    const std::string_view active = text::trim_white_space(fields[3]);

    BrowserTab tab;
    tab.browser_id = browser_id;
    tab.window_id = window_id;
    // Name and title keep their blanks, unlike the id, index and flag; match_windows later
    // compares them character by character.
    tab.window_name = fields[1];
    tab.title = fields[4];
    tab.index = *index;
    tab.active = active == "1" || active == "true";
    if (count == 6) {
        tab.url = fields[5];
    } else {
        // Bounds that do not parse leave only this member unset; the tab is kept and its window
        // can still be matched by title.
        tab.bounds = parse_bounds(fields[6]);
        // A URL holding US spans every field from the sixth on.
        tab.url = count == 7 ? fields[5] : piece.substr(url_start);
    }
    return tab;
}

bool within(double a, double b) { return std::fabs(a - b) <= 4.0; }

bool within_int(std::int32_t a, std::int32_t b) {
    // Widened first, because the difference of two 32-bit values may not fit 32 bits.
    return std::llabs(static_cast<long long>(a) - static_cast<long long>(b)) <= 4;
}

// All four values must agree within 4 units, limit included: an x of 100 matches 104 but not 105.
bool bounds_close(const raw::Rect& r, const TabBounds& b) {
    return within(r.x, b.x) && within(r.y, b.y) && within(r.width, b.width) && within(r.height, b.height);
}

bool bounds_close(const TabBounds& a, const TabBounds& b) {
    return within_int(a.x, b.x) && within_int(a.y, b.y) && within_int(a.width, b.width) &&
           within_int(a.height, b.height);
}

const BrowserTab* first_active_tab(const BrowserWindowTabs& window) {
    for (const BrowserTab& tab : window.tabs)
        if (tab.active) return &tab;
    return nullptr;
}

// The title is `candidate`, or `candidate` followed by a dash separator.
bool title_has_prefix(std::string_view title, std::string_view candidate) {
    // An empty candidate is a prefix of every title and would match them all, so it is refused.
    if (candidate.empty() || !title.starts_with(candidate)) return false;
    const std::string_view rest = title.substr(candidate.size());
    // The dash needs a blank on both sides: "Inbox" matches "Inbox - Mail" but neither "Inbox-2"
    // nor "Inbox (3)".
    return rest.empty() || rest.starts_with(" - ") || rest.starts_with(" \u2014 ") ||
           rest.starts_with(" \u2013 ");
}

void attach_into(std::span<const Entry> entries, const TabMap& map, std::vector<Entry>& out) {
    out.reserve(out.size() + entries.size());
    for (const Entry& e : entries) {
        if (const entry::Group* g = e.as_group()) {
            // Only the group's own fields are taken here. Its children are filled in by the
            // recursion, which is how windows nested at any depth get their tabs.
            entry::Group copy = detail::group_shell(*g);
            copy.children.reserve(g->children.size());
            attach_into(g->children, map, copy.children);
            out.emplace_back(std::move(copy));
            continue;
        }
        const Leaf& leaf = *e.as_leaf();
        const auto it = map.find(EntryId(leaf.id));
        // A window without tabs stays a leaf, so no empty group arises. TabSource::tabs_of applies
        // the same test, which keeps search results in line with this tree.
        if (it == map.end() || it->second.empty()) {
            out.push_back(e);
            continue;
        }
        entry::Group group = detail::tab_group_shell(leaf);
        group.children.reserve(it->second.size());
        for (const Leaf& tab : it->second) group.children.emplace_back(tab);
        out.emplace_back(std::move(group));
    }
}

}  // namespace

std::vector<BrowserTab> parse_osa_tabs(std::string_view browser_id, std::string_view output) {
    std::vector<BrowserTab> tabs;
    std::size_t start = 0;
    // A listing that is empty or ends with a separator yields one last empty piece, which
    // parse_record drops.
    while (start <= output.size()) {
        const std::size_t sep = output.find(record_separator, start);
        const std::size_t end = sep == std::string_view::npos ? output.size() : sep;
        if (auto tab = parse_record(browser_id, output.substr(start, end - start))) tabs.push_back(std::move(*tab));
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return tabs;
}

std::vector<BrowserWindowTabs> group_tab_windows(std::vector<BrowserTab> tabs) {
    std::vector<BrowserWindowTabs> windows;
    // Length-prefixed key so that no pair of ids can collide with another.
    std::unordered_map<std::string, std::size_t> by_key;
    // Browser "ab" with window "c" gives "2:abc" and browser "a" with window "bc" gives "1:abc";
    // without the length both would be "abc".
    std::string key;
    for (BrowserTab& tab : tabs) {
        key.clear();
        key.append(std::to_string(tab.browser_id.size())).push_back(':');
        key.append(tab.browser_id).append(tab.window_id);
        // Stores a position in windows, not a pointer, because push_back may move the elements.
        // Windows keep the order in which they first appear.
        const auto [it, inserted] = by_key.try_emplace(key, windows.size());
        if (!inserted) {
            BrowserWindowTabs& window = windows[it->second];
            // The first tab that has bounds supplies them for the window; later ones do not
            // replace them.
            if (!window.bounds) window.bounds = tab.bounds;
            window.tabs.push_back(std::move(tab));
            continue;
        }
        BrowserWindowTabs window;
        window.browser_id = tab.browser_id;
        window.window_id = tab.window_id;
        window.window_name = tab.window_name;
        window.bounds = tab.bounds;
        window.tabs.push_back(std::move(tab));
        windows.push_back(std::move(window));
    }
    // The sort is stable, so tabs that share an index stay in listing order.
    for (BrowserWindowTabs& window : windows)
        std::stable_sort(window.tabs.begin(), window.tabs.end(),
                         [](const BrowserTab& a, const BrowserTab& b) { return a.index < b.index; });
    return windows;
}

std::vector<WindowMatch> match_windows(const std::vector<raw::RawApp>& apps,
                                       const std::vector<BrowserWindowTabs>& windows) {
    std::vector<WindowMatch> result;
    std::vector<std::string_view> browsers;
    for (const BrowserWindowTabs& w : windows)
        if (std::find(browsers.begin(), browsers.end(), w.browser_id) == browsers.end())
            browsers.push_back(w.browser_id);

    std::vector<const raw::RawWindow*> switcher;
    std::vector<const BrowserWindowTabs*> all_listed;
    std::vector<const BrowserWindowTabs*> listed;
    for (const std::string_view browser : browsers) {
        const raw::RawApp* first_app = nullptr;
        switcher.clear();
        // Several apps may carry the same id. Their windows are pooled, and the first of those
        // apps supplies the icon for every match.
        for (const raw::RawApp& app : apps) {
            if (app.id != browser) continue;
            if (!first_app) first_app = &app;
            for (const raw::RawWindow& w : app.windows) switcher.push_back(&w);
        }
        if (!first_app) continue;
        all_listed.clear();
        for (const BrowserWindowTabs& w : windows)
            if (w.browser_id == browser) all_listed.push_back(&w);
        // listed shrinks as windows are paired, while all_listed stays complete for the twin check
        // below.
        listed = all_listed;

        // Removes both partners, so a window on either side is used at most once. The next listed
        // window moves into place b, so callers must not advance b after a pairing. The match
        // receives a pointer into `windows`, which has to stay valid while the result is used.
        auto pair = [&](std::size_t s, std::size_t b) {
            result.push_back(WindowMatch{switcher[s]->id, listed[b], first_app->icon});
            switcher.erase(switcher.begin() + static_cast<std::ptrdiff_t>(s));
            listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(b));
        };

        // Bounds: only an unambiguous match on both sides counts.
        for (std::size_t b = 0; b < listed.size();) {
            const BrowserWindowTabs& bw = *listed[b];
            if (!bw.bounds) {
                ++b;
                continue;
            }
            // Two switcher windows stacked at the same place give two hits, and the listed window
            // is then left for the title passes.
            std::size_t hits = 0, hit = 0;
            for (std::size_t s = 0; s < switcher.size(); ++s) {
                if (switcher[s]->bounds && bounds_close(*switcher[s]->bounds, *bw.bounds)) {
                    ++hits;
                    hit = s;
                }
            }
            // Two listed windows with close bounds block each other, even if just one switcher
            // window is there, since bounds cannot tell which of them it is.
            bool twin = false;
            for (const BrowserWindowTabs* other : all_listed)
                if (other != &bw && other->bounds && bounds_close(*other->bounds, *bw.bounds)) twin = true;
            if (hits == 1 && !twin) {
                pair(hit, b);
            } else {
                ++b;
            }
        }

        // Title passes, each over the windows still unpaired.
        auto title_pass = [&](auto&& matches) {
            // Greedy: each listed window takes the first switcher window that fits, in order. The
            // passes therefore run from strict to loose. If a prefix pass came first, a window
            // named "Mail" could take the title "Mail - Work" from the window that has exactly
            // that name.
            for (std::size_t b = 0; b < listed.size();) {
                bool paired = false;
                for (std::size_t s = 0; s < switcher.size(); ++s) {
                    if (matches(*listed[b], switcher[s]->title)) {
                        pair(s, b);
                        paired = true;
                        break;
                    }
                }
                if (!paired) ++b;
            }
        };
        title_pass([](const BrowserWindowTabs& bw, const std::string& title) {
            return !bw.window_name.empty() && bw.window_name == title;
        });
        // Tabs are already sorted by index, so with several marked active the lowest index counts.
        // A window with no active tab is passed over here.
        title_pass([](const BrowserWindowTabs& bw, const std::string& title) {
            const BrowserTab* active = first_active_tab(bw);
            return active && !active->title.empty() && active->title == title;
        });
        // Accepts a title with something added after a dash, trying the active tab's title first
        // and then the window name.
        title_pass([](const BrowserWindowTabs& bw, const std::string& title) {
            const BrowserTab* active = first_active_tab(bw);
            if (active && title_has_prefix(title, active->title)) return true;
            return title_has_prefix(title, bw.window_name);
        });

        // By elimination: one window left on each side is paired though nothing about them agrees.
        // With more left on either side, none are paired.
        if (switcher.size() == 1 && listed.size() == 1) pair(0, 0);
    }
    return result;
}

std::vector<Entry> attach_tabs(std::span<const Entry> entries, const TabMap& map) {
    std::vector<Entry> out;
    attach_into(entries, map, out);
    return out;
}

std::optional<TabEntryId> parse_tab_entry_id(std::string_view id) {
    constexpr std::string_view prefix = "tab::";
    if (!id.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = id.substr(prefix.size());
    // Splits at the first two "::", so "tab::b::12::3" gives browser "b", window "12" and index 3.
    // An id reads back correctly only if the browser and window ids contain no "::" themselves.
    const std::size_t first = rest.find("::");
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = rest.find("::", first + 2);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view browser = rest.substr(0, first);
    const std::string_view window = rest.substr(first + 2, second - first - 2);
    if (browser.empty() || window.empty()) return std::nullopt;
    // Whatever follows the second separator must be a number as a whole; trailing text makes the
    // id invalid.
    const auto index = parse_unsigned(rest.substr(second + 2));
    if (!index || *index == 0) return std::nullopt;
    return TabEntryId{std::string(browser), std::string(window), *index};
}

std::string tab_entry_id(const BrowserTab& tab) {
    std::string id;
    // 5 for "tab::", 2 for each later "::" and 20 for the digits of the largest 64-bit index, so
    // the appends need no second allocation.
    id.reserve(5 + tab.browser_id.size() + 2 + tab.window_id.size() + 2 + 20);
    id.append("tab::").append(tab.browser_id).append("::").append(tab.window_id).append("::");
    id.append(std::to_string(tab.index));
    return id;
}

std::string tab_label(const BrowserTab& tab) {
    // A title of white space alone counts as absent, and so does such a URL, so the label always
    // shows something.
    if (text::has_non_white_space(tab.title)) return tab.title;
    if (text::has_non_white_space(tab.url)) return tab.url;
    return "Untitled";
}

std::pair<ImageRef, ImageRef> tab_icons(std::pair<std::optional<ImageRef>, std::optional<ImageRef>> images,
                                        const ImageRef& fallback) {
    auto& [thumbnail, favicon] = images;
    std::pair<ImageRef, ImageRef> out;
    // With a thumbnail, the favicon or else the fallback becomes the second, smaller role. Without
    // one, that same choice moves up to first place and second stays default-constructed.
    if (thumbnail) {
        out.first = std::move(*thumbnail);
        out.second = favicon ? std::move(*favicon) : fallback;
    } else {
        out.first = favicon ? std::move(*favicon) : fallback;
    }
    return out;
}

Leaf tab_leaf(const BrowserTab& tab, ImageRef icon, ImageRef app_icon) {
    Leaf leaf(tab_entry_id(tab), tab_label(tab), std::move(icon));
    leaf.app_icon = std::move(app_icon);
    return leaf;
}

}  // namespace switcher_core::tabs
