/*
 * Supplies benchmarks with one repeatable desktop and the data derived from it. make_desktop
 * creates the applications together with a text listing of browser tabs, and desktop() keeps a
 * single shared copy. The icon, entry and tab helpers all start from that copy by default. The tab
 * pipeline relies on the listing repeating the titles and bounds of the browser windows, so both
 * must be written from the same values.
 */
#pragma once
// A busy desktop for the benchmarks: 60 applications, 400 windows and, in
// four browsers, 100 windows with 20 tabs each.

#include <cstdint>
#include <string>
#include <vector>

#include "switcher_core/build.hpp"
#include "switcher_core/entry.hpp"
#include "switcher_core/tabs.hpp"

namespace busy_desktop {

using namespace switcher_core;

constexpr int app_count = 60;
// Includes the browser windows, which take the numbers 0 to 99.
constexpr int window_count = 400;
constexpr int browser_count = 4;
constexpr int browser_windows = 100;  // 25 per browser, 20 tabs each
constexpr int tabs_per_window = 20;

// title() takes its indexes modulo 15, the length of this array; change both together.
inline const char* const words[] = {"Quarterly", "report", "Inbox", "draft", "Calendar", "review", "notes", "Mail",
                                    "budget", "design", "meeting", "roadmap", "invoice", "photos", "release"};

// Picks two words from n, which must not be negative, and appends n itself so that titles with the
// same suffix differ. For n = 17 the indexes are 2 and 1, giving "Inbox report 17 - Web" with the
// suffix "Web".
inline std::string title(int n, const char* suffix) {
    return std::string(words[n % 15]) + " " + words[(n / 15) % 15] + " " + std::to_string(n) + " - " + suffix;
}

struct Desktop {
    std::vector<raw::RawApp> apps;
    // Indexed like apps: the text at index b lists the tabs of browser b, because browsers come
    // first.
    std::string listing[browser_count];
};

// Browsers first, each window with bounds the listing repeats; the other
// windows spread over the remaining applications.
inline Desktop make_desktop() {
    Desktop d;
    for (int a = 0; a < app_count; ++a) {
        raw::RawApp app;
        app.id = a < browser_count ? "com.browser" + std::to_string(a) : "com.example.app" + std::to_string(a);
        app.display_name = a < browser_count ? "Browser " + std::to_string(a) : "Application " + std::to_string(a);
        app.icon = image_ref::ImageRef::path("/Applications/App" + std::to_string(a) + ".app/icon.icns");
        d.apps.push_back(std::move(app));
    }
    for (int w = 0; w < window_count; ++w) {
        const bool browser = w < browser_windows;
        const int a = browser ? w % browser_count : browser_count + (w * 7) % (app_count - browser_count);
        raw::RawWindow window;
        window.id = std::to_string(5000 + w);
        window.title = title(w, browser ? "Web" : "Editor");
        window.minimized = w % 13 == 0;
        // The width grows with w, so no two windows share the same bounds. All values are whole
        // numbers, so the integer casts in the listing lose nothing.
        window.bounds = raw::Rect{double(w * 3 % 900), double(w * 7 % 500), 800.0 + w, 600.0};
        if (browser) {
            std::string& out = d.listing[a];
            for (int t = 1; t <= tabs_per_window; ++t) {
                // Fields are separated by 0x1F and each record ends with 0x1E. The first tab
                // carries the flag "1" and the window's own title. The bounds are written as
                // edges, not as a size: window 10 at 30,70 measuring 810 by 600 becomes
                // "30,70,840,670".
                out += "w" + std::to_string(w) + '\x1F' + window.title + '\x1F' + std::to_string(t) + '\x1F' +
                       (t == 1 ? "1" : "0") + '\x1F' + (t == 1 ? window.title : title(w * 31 + t, "Site")) + '\x1F' +
                       "https://example.com/" + std::to_string(w) + "/" + std::to_string(t) + '\x1F' +
                       std::to_string(int(window.bounds->x)) + "," + std::to_string(int(window.bounds->y)) + "," +
                       std::to_string(int(window.bounds->x + window.bounds->width)) + "," +
                       std::to_string(int(window.bounds->y + window.bounds->height)) + '\x1E';
            }
        }
        // The move comes last because the listing above still reads the window's title and bounds.
        d.apps[static_cast<std::size_t>(a)].windows.push_back(std::move(window));
    }
    return d;
}

inline const Desktop& desktop() {
    // Built on the first call and kept until the program ends, so returned references stay valid.
    static const Desktop d = make_desktop();
    return d;
}

// PNG-signed bytes of a given size, distinct per seed.
inline image_ref::ImageRef fake_png(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The size must be at least 8, or this cuts the signature short.
    bytes.resize(size);
    for (std::size_t i = 8; i < size; ++i) {
        // Unsigned arithmetic wraps by definition. The byte comes from the top bits, as the low
        // bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<std::uint8_t>(seed >> 24);
    }
    return image_ref::ImageRef::bytes(std::move(bytes));
}

// The desktop with in-memory icons: 16 KiB per application, 8 KiB per window.
inline const std::vector<raw::RawApp>& apps_with_icons() {
    static const std::vector<raw::RawApp> apps = [] {
        std::vector<raw::RawApp> out = desktop().apps;
        // One counter runs through applications and windows alike, so all 460 images get different
        // seeds.
        std::uint32_t seed = 1;
        for (auto& app : out) {
            app.icon = fake_png(16 * 1024, seed++);
            for (auto& window : app.windows) window.icon = fake_png(8 * 1024, seed++);
        }
        return out;
    }();
    return apps;
}

// The top-level entries with the settings entry last.
inline std::vector<entry::Entry> build_root(const std::vector<raw::RawApp>& apps = desktop().apps) {
    std::vector<entry::Entry> root = build::build_entries(apps, raw::GroupingConfig{}, {});
    root.emplace_back(entry::settings_entry());
    return root;
}

// The whole tab pipeline: parse, group, match, leaves.
inline tabs::TabMap make_tab_map(const std::vector<raw::RawApp>& apps = desktop().apps) {
    std::vector<tabs::BrowserTab> all;
    for (int b = 0; b < browser_count; ++b) {
        // The id must be spelled as in make_desktop. Each listing holds 25 * 20 = 500 records,
        // 2000 over the four browsers.
        auto parsed = tabs::parse_osa_tabs("com.browser" + std::to_string(b), desktop().listing[b]);
        all.insert(all.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    }
    const auto windows = tabs::group_tab_windows(std::move(all));
    tabs::TabMap map;
    for (const auto& match : tabs::match_windows(apps, windows)) {
        auto& leaves = map[entry::EntryId(match.window_id)];
        for (const auto& tab : match.browser_window->tabs) {
            // The pair is made anew for each tab, so both halves can be moved into the leaf.
            auto [icon, badge] = tabs::tab_icons({std::nullopt, std::nullopt}, match.icon);
            leaves.push_back(tabs::tab_leaf(tab, std::move(icon), std::move(badge)));
        }
    }
    return map;
}

}  // namespace busy_desktop
