// PNG bytes decoded into the stand-in's images, as the Mac's image decoder
// does for the program's own captures.
#include <png.h>

#include <utility>
#include <vector>


#include "images.hpp"

namespace sim {

namespace {

// Far beyond any window; keeps a hostile header from asking for gigabytes.
constexpr uint32_t kMaxSide = 16384;

}  // namespace

Image* decode_png_image(const uint8_t* bytes, size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size)) return nullptr;
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
        png_image_free(&image);
        return nullptr;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    // The stand-in's pixels are premultiplied, as a bitmap context's are.
    for (size_t at = 0; at + 3 < pixels.size(); at += 4) {
        const unsigned alpha = pixels[at + 3];
        for (size_t c = 0; c < 3; ++c) {
            pixels[at + c] = static_cast<uint8_t>((pixels[at + c] * alpha + 127) / 255);
        }
    }
    auto* out = new Image();
    out->width = image.width;
    out->height = image.height;
    out->pixels = std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
    return out;
}

}  // namespace sim
