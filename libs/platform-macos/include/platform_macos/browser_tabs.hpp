#pragma once
// AppleScript runs through the system's osascript with a time limit, and the
// open tabs of every running supported browser, listed in parallel.

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "switcher_core/tabs.hpp"

namespace platform_macos::browser_tabs {

enum class ScriptDialect { Chromium, Safari };

struct Browser {
    std::string_view bundle_id;
    ScriptDialect dialect;

    bool operator==(const Browser&) const = default;
};

// The supported browsers; also the order of a listing's result.
inline constexpr std::array<Browser, 6> kBrowsers = {{
    {"com.google.Chrome", ScriptDialect::Chromium},
    {"com.microsoft.edgemac", ScriptDialect::Chromium},
    {"com.brave.Browser", ScriptDialect::Chromium},
    {"company.thebrowser.Browser", ScriptDialect::Chromium},
    {"com.vivaldi.Vivaldi", ScriptDialect::Chromium},
    {"com.apple.Safari", ScriptDialect::Safari},
}};

// Why a run gave no output.
struct OsascriptError {
    enum class Kind { PermissionDenied, TimedOut, Failed };
    Kind kind;
    std::string message;  // Failed only

    bool operator==(const OsascriptError&) const = default;
};

// The output text, or why there is none.
using OsascriptResult = std::variant<std::string, OsascriptError>;

// Runs `script` (with `arguments` after it) through "/usr/bin/osascript";
// kills the run at `limit`. Blocks until the script ends or is killed.
OsascriptResult run_osascript(const std::string& script, const std::vector<std::string>& arguments,
                              std::chrono::seconds limit);

// The tab-listing script for one browser: one record per tab, empty output
// when the browser is not running (it is never launched).
std::string tab_listing_script(std::string_view bundle_id, ScriptDialect dialect);

// The table's browsers, in table order, that have a running application.
std::vector<Browser> running_browsers();

// One browser's tabs; a failure writes one line to standard error and gives none.
std::vector<switcher_core::tabs::BrowserTab> list_browser_tabs(const Browser& browser);

// The tabs of every running browser of the table, in table order. Never
// fails; takes about as long as the slowest browser.
std::vector<switcher_core::tabs::BrowserTab> list_tabs();

}  // namespace platform_macos::browser_tabs
