#pragma once
// The type of encoded image bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace switcher_core::image_type {

// The MIME type of encoded image bytes, recognised from their first bytes
// only (never from a name or a header the sender chose).
std::optional<std::string_view> sniff_image_mime(std::span<const std::uint8_t> bytes);
std::optional<std::string_view> sniff_image_mime(std::string_view bytes);

}  // namespace switcher_core::image_type
