// Report bodies from the loopback endpoint: any bytes must give a report
// within the bounds or one of the rejection reasons.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "switcher_core/extension_report.hpp"

using namespace switcher_core::extension_report;

// Nothing here catches exceptions, so a throw from the parser fails the run just as an abort does.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const ParseResult result = parse_report(body);
    if (const auto* reason = std::get_if<std::string>(&result)) {
        // Exactly these three reasons pass. A reason added to the parser has to be added here too,
        // or the first body that draws it aborts.
        if (*reason != reason_invalid_json && *reason != reason_missing_reporter_id &&
            *reason != reason_missing_windows) {
            std::abort();
        }
        return 0;
    }
    const Report& report = std::get<Report>(result);
    // The limit is inclusive: max_windows windows pass, one more aborts.
    if (report.windows.size() > max_windows) std::abort();
    for (const ReportedWindow& window : report.windows) {
        if (window.tabs.size() > max_tabs_per_window) std::abort();
        for (const ReportedTab& tab : window.tabs) {
            // Sizes count bytes, not characters, and an empty title or address passes.
            if (tab.index == 0 || tab.title.size() > max_tab_text_bytes || tab.url.size() > max_tab_text_bytes) {
                std::abort();
            }
            // An absent icon passes, but a present one must hold at least one byte.
            if (tab.fav_icon_url && (tab.fav_icon_url->empty() || tab.fav_icon_url->size() > max_tab_text_bytes)) {
                std::abort();
            }
        }
    }
    return 0;
}
