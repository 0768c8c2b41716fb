/*
 * Encodes four-byte RGBA pixels as PNG in memory through libpng's simplified API. Rows are first
 * copied into a tightly packed buffer, with premultiplied alpha undone where needed, and the
 * result is returned as a shared immutable byte vector.
 */
#include "platform_macos/image.hpp"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace platform_macos::image {

std::optional<PngBuffer> encode_png(const PixelView& pixels) {
    if (pixels.width == 0 || pixels.height == 0 || pixels.data == nullptr) return std::nullopt;
    const std::size_t row_bytes = static_cast<std::size_t>(pixels.width) * 4;
    // Rows may be padded at the end, but a shorter row would make the copy below read past it.
    if (pixels.bytes_per_row < row_bytes) return std::nullopt;
    // Beyond what the encoder takes (and what any display shows).
    if (pixels.width > kMaxSide || pixels.height > kMaxSide) return std::nullopt;

    // PNG stores straight alpha; drawn bitmaps hold it premultiplied.
    std::vector<std::uint8_t> straight(row_bytes * pixels.height);
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        const std::uint8_t* src = pixels.data + static_cast<std::size_t>(y) * pixels.bytes_per_row;
        std::uint8_t* dst = straight.data() + static_cast<std::size_t>(y) * row_bytes;
        if (!pixels.premultiplied) {
            std::memcpy(dst, src, row_bytes);
            continue;
        }
        for (std::uint32_t x = 0; x < pixels.width; ++x, src += 4, dst += 4) {
            const unsigned a = src[3];
            dst[3] = src[3];
            for (int c = 0; c < 3; ++c) {
                // Divides by alpha with rounding: colour 64 at alpha 128 gives (16320 + 64) / 128
                // = 128. Alpha 0 would divide by zero, and a colour above its alpha, such as 200
                // at 100, is capped at 255.
                dst[c] = a == 0 ? 0
                                : static_cast<std::uint8_t>(std::min(255u, (src[c] * 255u + a / 2) / a));
            }
        }
    }

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = pixels.width;
    image.height = pixels.height;
    image.format = PNG_FORMAT_RGBA;

    // One pass into a buffer of the encoder's worst-case size, left
    // uninitialised: only the bytes written are copied out.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
    // size goes in as the buffer's capacity and comes back as the number of bytes written. The row
    // stride counts components, which equals bytes here.
    const int ok = png_image_write_to_memory(&image, buffer.get(), &size, 0, straight.data(),
                                             static_cast<png_int_32>(row_bytes), nullptr);
    png_image_free(&image);
    if (!ok || size == 0) return std::nullopt;
    std::vector<std::uint8_t> out(buffer.get(), buffer.get() + size);
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
}

}  // namespace platform_macos::image
