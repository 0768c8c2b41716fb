// The debug records of what the refresh daemon knows.

#include "switcher/dto.hpp"
#include "text_repair.hpp"

namespace switcher::dto {

// Turns one raw application into its debug record, and a clock reading into milliseconds since the
// epoch. Ids, names and titles pass through valid_utf8 on their way out, but the classifier is
// looked up by the raw app id and judges the raw window. Without a classifier or a match,
// resolved_profile stays unset.
DebugAppDto raw_app_to_debug_dto(const switcher_core::raw::RawApp& app,
                                 const switcher_core::raw::ProfileClassifiers& classifiers) {
    const auto found = classifiers.find(app.id);
    const switcher_core::raw::ProfileClassifier* classifier =
        found != classifiers.end() ? found->second.get() : nullptr;
    DebugAppDto out;
    out.id = text_repair::valid_utf8(app.id);
    out.display_name = text_repair::valid_utf8(app.display_name);
    out.app_icon = icon_to_data_uri(app.icon);
    out.windows.reserve(app.windows.size());
    for (const auto& window : app.windows) {
        DebugWindowDto& w = out.windows.emplace_back();
        w.id = text_repair::valid_utf8(window.id);
        w.title = text_repair::valid_utf8(window.title);
        w.minimized = window.minimized;
        w.has_bounds = window.bounds.has_value();
        if (classifier != nullptr) {
            if (auto profile = classifier->classify(window)) w.resolved_profile = text_repair::valid_utf8(profile->name);
        }
    }
    return out;
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    // A time before the epoch gives 0, as a negative count would wrap to a huge unsigned value.
    if (since.count() < 0) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    // 1.2345 s splits into 1 s and 234,500,000 ns, giving 1000 + 234 = 1234.
    return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

}  // namespace switcher::dto
