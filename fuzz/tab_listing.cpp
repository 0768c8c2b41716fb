// Feeds arbitrary bytes to the browser tab listing parser and the tab id
// parser, then checks what every produced tab promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "switcher_core/tabs.hpp"
#include "switcher_core/text.hpp"

namespace tabs = switcher_core::tabs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    auto listed = tabs::parse_osa_tabs("com.example.browser", input);
    for (const tabs::BrowserTab& tab : listed) {
        if (tab.window_id.empty() || tab.index == 0) std::abort();
        if (switcher_core::text::trim_white_space(tab.window_id) != tab.window_id) std::abort();
        if (tab.bounds && (tab.bounds->width < 0 || tab.bounds->height < 0)) std::abort();
        const auto id = tabs::parse_tab_entry_id(tabs::tab_entry_id(tab));
        // The id grammar cannot carry a window id holding a colon.
        if (tab.window_id.find(':') == std::string_view::npos &&
            (!id || id->browser_id != tab.browser_id || id->window_id != tab.window_id || id->index != tab.index))
            std::abort();
        (void)tabs::tab_label(tab);
    }
    const std::size_t count = listed.size();
    const auto windows = tabs::group_tab_windows(std::move(listed));
    std::size_t grouped = 0;
    for (const auto& w : windows) grouped += w.tabs.size();
    if (grouped != count) std::abort();

    // Switcher windows made from the same text: titles from the tab titles,
    // frames from the listed bounds, so every matching pass gets work.
    switcher_core::raw::RawApp app;
    app.id = "com.example.browser";
    for (const auto& w : windows) {
        for (const auto& tab : w.tabs) {
            switcher_core::raw::RawWindow rw;
            rw.id = std::to_string(app.windows.size());
            rw.title = tab.index % 2 ? tab.title : tab.title + " - Browser";
            if (tab.bounds)
                rw.bounds = switcher_core::raw::Rect{double(tab.bounds->x), double(tab.bounds->y),
                                                     double(tab.bounds->width), double(tab.bounds->height)};
            app.windows.push_back(std::move(rw));
            if (app.windows.size() >= 64) break;
        }
    }
    const std::vector<switcher_core::raw::RawApp> apps = {app};
    std::vector<std::string> paired;
    for (const auto& match : tabs::match_windows(apps, windows)) {
        if (match.browser_window < windows.data() || match.browser_window >= windows.data() + windows.size())
            std::abort();
        for (const auto& id : paired)
            if (id == match.window_id) std::abort();
        paired.push_back(match.window_id);
    }

    (void)tabs::parse_tab_entry_id(input);
    return 0;
}
