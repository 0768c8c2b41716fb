/*
 * Turns an encoded image in memory into plain RGBA pixels that a test can address by coordinates,
 * or returns nothing when libpng rejects the data.
 */
#pragma once

// Decodes PNG bytes with libpng for assertions on captured images.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace platform_macos::test {

struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // straight alpha, rows packed

    // Requires x below width and y below height; nothing checks this. The pointer is valid only
    // while rgba is neither resized nor destroyed.
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

inline std::optional<DecodedPng> decode_png(const std::vector<std::uint8_t>& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // Set after the header is read, because that step fills in the file's own format; the
    // finishing call then converts to this one.
    image.format = PNG_FORMAT_RGBA;
    DecodedPng out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

}  // namespace platform_macos::test
