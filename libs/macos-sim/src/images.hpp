#pragma once
// Images of the stand-in: deterministic pictures drawn from a seed, or pixel
// buffers made by bitmap contexts.

#include <memory>
#include <vector>

#include "object.hpp"

namespace sim {

struct Image : Object {
    static constexpr Kind kKind = Kind::Image;
    Image() : Object(kKind) {}
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t seed = 0;        // picture drawn from the seed when `pixels` is empty
    double scale = 1.0;       // pixels per point of the drawn picture
    std::shared_ptr<const std::vector<uint8_t>> pixels;  // RGBA, premultiplied
    bool unreadable = false;  // the data provider gives nothing

    // RGBA of one pixel.
    void pixel(uint32_t x, uint32_t y, uint8_t out[4]) const;
};

// An owned image of `width` x `height` pixels drawn from `seed`.
Image* make_seeded_image(uint32_t width, uint32_t height, uint32_t seed, double scale);
// An owned image of the pixels of PNG bytes, as the Mac's image decoder
// gives them; null when the bytes are no PNG it can read.
Image* decode_png_image(const uint8_t* bytes, size_t size);

}  // namespace sim
