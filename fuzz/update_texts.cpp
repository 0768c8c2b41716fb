// The short texts of the update subsystem that come from outside: versions
// (manifests, the last-notified file), release dates, channel names (the
// channel file) and the lines of an HTTP response's head.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updates/channel.hpp"
#include "updates/date_text.hpp"
#include "updates/http.hpp"
#include "updates/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::string_view a = all.substr(0, size / 2);
    const std::string_view b = all.substr(size / 2);

    if (const auto v = updates::parse_version(all)) {
        if (v->to_string() != all) std::abort();
        if (updates::compare_versions(*v, *v) != 0) std::abort();
    }
    if (!updates::version_le(a, a)) std::abort();
    if (!updates::version_le(a, b) && !updates::version_le(b, a)) std::abort();

    if (const auto date = updates::parse_rfc3339(all)) {
        // The text shows the same local date and clock time that was written.
        const std::string text = updates::date_text(*date);
        if (text.substr(0, 10) != all.substr(0, 10)) std::abort();
        const std::string_view hour = all.substr(11, 2);
        const std::string shown = hour[0] == '0' ? std::string(hour.substr(1)) : std::string(hour);
        if (text.substr(11, shown.size() + 6) != shown + std::string(all.substr(13, 6))) std::abort();
        if (date->nanos >= 1'000'000'000u) std::abort();
    }

    if (const auto channel = updates::parse_channel(all)) {
        if (updates::parse_channel(*channel) != channel) std::abort();
        if (updates::channel_manifest_url(all, "https://o") == "https://o/download/korvel/latest.json" &&
            *channel != "stable")
            std::abort();
    }

    updates::HeadReader head;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\n', start);
        const size_t stop = end == std::string_view::npos ? all.size() : end + 1;
        head.line(all.substr(start, stop - start));
        start = stop;
    }
    if (head.head().reason.size() > 128) std::abort();
    return 0;
}
