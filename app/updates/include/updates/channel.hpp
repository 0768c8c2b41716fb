#pragma once
// Release channels and the addresses of their release manifests.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updates {

inline constexpr std::array<std::string_view, 3> kChannels{"stable", "dev", "canary"};
inline constexpr std::string_view kDefaultChannel = "stable";

// "stable", "dev", "canary", in that order.
std::vector<std::string> all_channels();

// The canonical name of a channel: white space trimmed at both ends, ASCII
// letters lower-cased, then an exact match; nothing otherwise.
std::optional<std::string> parse_channel(std::string_view text);

// The download server's origin (scheme and host), fixed when the program is built.
std::string build_download_origin();

// The channel's manifest address under an origin; an unknown name counts as stable.
std::string channel_manifest_url(std::string_view channel, std::string_view origin);
// The same under the build's origin.
std::string channel_manifest_url(std::string_view channel);

}  // namespace updates
