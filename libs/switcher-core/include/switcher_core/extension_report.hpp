#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// Reports that the companion browser extension posts to the loopback
// endpoint. Bodies come from outside: reading is bounded and never fails on
// anything below the top level; unusable windows and tabs are dropped.
namespace switcher_core::extension_report {

struct ReportedTab {
    std::uint64_t index = 0;  // position in its window, from 1
    bool active = false;
    std::string title;
    std::string url;
    std::optional<std::string> fav_icon_url;

    bool operator==(const ReportedTab&) const = default;
};

struct ReportedWindow {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    std::vector<ReportedTab> tabs;

    bool operator==(const ReportedWindow&) const = default;
};

struct Report {
    std::string reporter_id;
    std::vector<ReportedWindow> windows;

    bool operator==(const Report&) const = default;
};

inline constexpr std::size_t max_windows = 128;
inline constexpr std::size_t max_tabs_per_window = 1000;
inline constexpr std::size_t max_tab_text_bytes = 100'000;

inline constexpr std::string_view reason_invalid_json = "invalid JSON";
inline constexpr std::string_view reason_missing_reporter_id = "missing \"reporterId\"";
inline constexpr std::string_view reason_missing_windows = "missing \"windows\"";

// The report, or the reason it was rejected.
using ParseResult = std::variant<Report, std::string>;

// Only the first 128 windows and 1,000 tabs per window are read. Memory stays
// proportional to the body whatever its nesting.
ParseResult parse_report(std::string_view body);

// One tab object; nothing when it is not an object or lacks a usable "index"
// (an unsigned JSON number as parsed, at most 2^64 - 2).
std::optional<ReportedTab> parse_tab(const nlohmann::json& value);

}  // namespace switcher_core::extension_report
