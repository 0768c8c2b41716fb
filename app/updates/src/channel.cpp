/*
 * Maps user or file text to one of the known channel names and builds the address of that
 * channel's manifest. Both address functions go through parse_channel, so unknown text leads to
 * the default channel's manifest, not to an address of its own.
 */
#include "updates/channel.hpp"

#include "text.hpp"

#ifndef KORVEL_UPDATE_ORIGIN
#error "KORVEL_UPDATE_ORIGIN is a build setting"
#endif

namespace updates {

std::vector<std::string> all_channels() { return {kChannels.begin(), kChannels.end()}; }

// ASCII case and surrounding white space are ignored; the result is the lower-case name, or
// nothing when kChannels lacks it.
std::optional<std::string> parse_channel(std::string_view text) {
    std::string name(detail::trim_white_space(text));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view channel : kChannels)
        if (name == channel) return name;
    return std::nullopt;
}

std::string build_download_origin() { return KORVEL_UPDATE_ORIGIN; }

std::string channel_manifest_url(std::string_view channel, std::string_view origin) {
    const std::string name = parse_channel(channel).value_or(std::string(kDefaultChannel));
    std::string url(origin);
    if (name == kDefaultChannel) return url + "/download/korvel/latest.json";
    return url + "/download/korvel/channels" + "/" + name + "/latest.json";
}

std::string channel_manifest_url(std::string_view channel) {
    return channel_manifest_url(channel, build_download_origin());
}

}  // namespace updates
