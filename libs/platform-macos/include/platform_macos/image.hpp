#pragma once
// Window captures and the PNG encoding of images.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "macos_sys/appkit.hpp"
#include "macos_sys/core_graphics.hpp"
#include "macos_sys/owned.hpp"
#include "switcher_core/image_ref.hpp"
#include "switcher_core/raw.hpp"

namespace platform_macos::image {

using switcher_core::image_ref::ImageRef;
using PngBuffer = ImageRef::Buffer;

// Largest side a thumbnail is scaled to before encoding.
inline constexpr std::uint32_t kThumbnailSide = 240;
// Sides the encoder refuses: far beyond any display, and past libpng's own limit.
inline constexpr std::uint32_t kMaxSide = 1'000'000;

// 8-bit RGBA rows as a bitmap context holds them.
struct PixelView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t bytes_per_row = 0;
    const std::uint8_t* data = nullptr;
    bool premultiplied = true;
};

// PNG bytes of the pixels; none for an empty or malformed view.
std::optional<PngBuffer> encode_png(const PixelView& pixels);

// Pixel size of an image of w x h scaled so that its longer side is at most
// `largest_side`: never enlarged, each side rounded half away from zero and
// at least 1. None when either side is 0.
std::optional<std::pair<std::uint32_t, std::uint32_t>> scaled_size(std::uint32_t w,
                                                                   std::uint32_t h,
                                                                   std::uint32_t largest_side);

// A copy of the image whose longer side is at most `largest_side` pixels
// (never enlarged); empty when a side is 0 or the context cannot be made.
sys::CFRef<sys::CGImageRef> downscale(sys::CGImageRef image, std::uint32_t largest_side);

// The bitmap's pixels as PNG; none when it gives no data.
std::optional<PngBuffer> bitmap_to_png(sys::NSBitmapImageRepRef bitmap);

// A full-size capture of one window: PNG bytes and the pixel size.
struct WindowPreview {
    ImageRef png;  // always Bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<WindowPreview> capture_window_preview(std::uint32_t window_id);

// A capture at nominal resolution scaled to at most 240 pixels; None when
// there is no capture or it cannot be encoded.
ImageRef capture_window_thumbnail(std::uint32_t window_id);

}  // namespace platform_macos::image
