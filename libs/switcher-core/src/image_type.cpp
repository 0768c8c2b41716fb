/*
 * Guesses an image's MIME type from its first bytes alone. Fixed signatures are tried in turn, and
 * the text search for SVG runs last, when none of them fits. The returned views refer to string
 * literals, so they stay valid after the input is gone.
 */
#include "switcher_core/image_type.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "switcher_core/text.hpp"

namespace switcher_core::image_type {

namespace {

bool has_prefix(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix, std::size_t at = 0) {
    // The length check comes first so that short or empty input is a mismatch and is never read
    // past its end.
    if (bytes.size() < at + prefix.size()) {
        return false;
    }
    return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

bool has_text(std::span<const std::uint8_t> bytes, std::string_view text, std::size_t at = 0) {
    return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// SVG has no magic number: look for the root element near the start.
bool looks_like_svg(std::span<const std::uint8_t> bytes) {
    // Only the first 512 bytes are examined, which bounds the work on large input; a root element
    // starting later is not found.
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 512));
    std::size_t pos = 0;
    // Byte order marks are skipped before white space; one that follows white space ends the
    // search.
    while (pos < head.size()) {
        std::size_t next = pos;
        if (text::decode_utf8(head, next) != U'\uFEFF') {
            break;
        }
        pos = next;
    }
    while (pos < head.size()) {
        std::size_t next = pos;
        if (!text::is_white_space(text::decode_utf8(head, next))) {
            break;
        }
        pos = next;
    }
    const std::string_view rest = head.substr(pos);
    if (rest.starts_with("<svg")) {
        return true;
    }
    // An XML declaration alone proves nothing, so "<svg" must also appear within the examined
    // bytes.
    return rest.starts_with("<?xml") && rest.find("<svg") != std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> sniff_image_mime(std::span<const std::uint8_t> bytes) {
    if (has_prefix(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) {
        return "image/png";
    }
    if (has_prefix(bytes, {0xFF, 0xD8, 0xFF})) {
        return "image/jpeg";
    }
    if (has_text(bytes, "GIF87a") || has_text(bytes, "GIF89a")) {
        return "image/gif";
    }
    // Bytes 4 to 7 of a RIFF file hold its size, so the format tag is looked for at offset 8.
    if (bytes.size() >= 12 && has_text(bytes, "RIFF") && has_text(bytes, "WEBP", 8)) {
        return "image/webp";
    }
    if (has_prefix(bytes, {0x00, 0x00, 0x01, 0x00})) {
        return "image/x-icon";
    }
    if (has_text(bytes, "BM")) {
        return "image/bmp";
    }
    if (looks_like_svg(bytes)) {
        return "image/svg+xml";
    }
    return std::nullopt;
}

std::optional<std::string_view> sniff_image_mime(std::string_view bytes) {
    return sniff_image_mime(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace switcher_core::image_type
