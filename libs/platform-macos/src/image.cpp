/*
 * Captures a window and encodes it as PNG, either as a full preview with its pixel size or as a
 * smaller thumbnail. Both paths wrap the captured image in a bitmap, whose pixel bytes
 * bitmap_to_png checks and hands to encode_png. A failed capture or encoding gives an empty
 * result, whereas a failed downscale falls back to the captured image.
 */
#include "platform_macos/image.hpp"

#include <algorithm>
#include <cmath>

#include "macos_sys/objc.hpp"

namespace platform_macos::image {

// Fits the longer side into largest_side, keeps the proportions and never enlarges: 2000x1000 with
// a limit of 500 has scale 0.25 and becomes 500x250.
std::optional<std::pair<std::uint32_t, std::uint32_t>> scaled_size(std::uint32_t w,
                                                                   std::uint32_t h,
                                                                   std::uint32_t largest_side) {
    if (w == 0 || h == 0) return std::nullopt;
    const double scale =
        std::min(static_cast<double>(largest_side) / static_cast<double>(std::max(w, h)), 1.0);
    auto side = [scale](std::uint32_t v) {
        const double r = std::round(scale * static_cast<double>(v));  // half away from zero
        // A very thin image keeps at least one pixel: 4000x3 with a limit of 400 would otherwise
        // round to a height of 0.
        return static_cast<std::uint32_t>(std::max(1.0, r));
    };
    return std::make_pair(side(w), side(h));
}

namespace {

constexpr sys::CGWindowImageOption kPreviewOptions =
    sys::kCGWindowImageBoundsIgnoreFraming | sys::kCGWindowImageBestResolution;  // 9
constexpr sys::CGWindowImageOption kThumbnailOptions =
    sys::kCGWindowImageBoundsIgnoreFraming | sys::kCGWindowImageNominalResolution;  // 17

sys::CFRef<sys::CGImageRef> capture_window(std::uint32_t window_id, sys::CGWindowImageOption options) {
    // The null rectangle makes the capture take the bounds of the window itself. The create call
    // returns an owned reference, which adopt releases later.
    return sys::adopt(
        sys::CGWindowListCreateImage(sys::CGRectNull, sys::kCGWindowListOptionIncludingWindow, window_id, options));
}

std::optional<PngBuffer> encode_image(sys::CGImageRef image) {
    auto bitmap = sys::adopt(sys::NSBitmapImageRep_initWithCGImage(image));
    if (!bitmap) return std::nullopt;
    return bitmap_to_png(bitmap.get());
}

}  // namespace

sys::CFRef<sys::CGImageRef> downscale(sys::CGImageRef image, std::uint32_t largest_side) {
    if (!image) return {};
    // Clamping before the cast keeps a huge size from wrapping round to a small one.
    const auto w = static_cast<std::uint32_t>(std::min<std::size_t>(sys::CGImageGetWidth(image), UINT32_MAX));
    const auto h = static_cast<std::uint32_t>(std::min<std::size_t>(sys::CGImageGetHeight(image), UINT32_MAX));
    const auto size = scaled_size(w, h, largest_side);
    if (!size) return {};
    sys::CGColorSpaceRef space = sys::CGColorSpaceCreateDeviceRGB();
    if (!space) return {};
    // With a null buffer and a row size of 0, Core Graphics allocates the memory and picks the row
    // length itself.
    sys::CGContextRef context = sys::CGBitmapContextCreate(nullptr, size->first, size->second, 8, 0, space,
                                                           sys::kCGImageAlphaPremultipliedLast);
    // The context holds its own reference to the colour space, so it can be released here, ahead
    // of the null check that may return early.
    sys::CGColorSpaceRelease(space);
    if (!context) return {};
    const sys::CGRect whole{{0, 0}, {static_cast<double>(size->first), static_cast<double>(size->second)}};
    sys::CGContextDrawImage(context, whole, image);
    auto scaled = sys::adopt(sys::CGBitmapContextCreateImage(context));
    sys::CGContextRelease(context);
    return scaled;
}

std::optional<PngBuffer> bitmap_to_png(sys::NSBitmapImageRepRef bitmap) {
    if (!bitmap) return std::nullopt;
    sys::CGImageRef image = sys::NSBitmapImageRep_CGImage(bitmap);
    // encode_png reads one byte per component, so other depths are refused.
    if (!image || sys::CGImageGetBitsPerComponent(image) != 8) return std::nullopt;
    auto data = sys::adopt(sys::CGDataProviderCopyData(sys::CGImageGetDataProvider(image)));
    if (!data) return std::nullopt;
    PixelView view;
    view.width = static_cast<std::uint32_t>(std::min<std::size_t>(sys::CGImageGetWidth(image), UINT32_MAX));
    view.height = static_cast<std::uint32_t>(std::min<std::size_t>(sys::CGImageGetHeight(image), UINT32_MAX));
    view.bytes_per_row = sys::CGImageGetBytesPerRow(image);
    // The view only borrows these bytes; data has to stay alive until encode_png returns.
    view.data = sys::CFDataGetBytePtr(data.get());
    // The pixel data must cover every row the view describes.
    const auto length = static_cast<std::size_t>(std::max<sys::CFIndex>(sys::CFDataGetLength(data.get()), 0));
    // Dividing avoids the overflow that height times row size could cause, and the zero test must
    // come first. With 4000 bytes and rows of 400, ten rows fit and a height of 11 is refused.
    if (view.height == 0 || view.bytes_per_row == 0 ||
        length / view.bytes_per_row < view.height) {
        return std::nullopt;
    }
    return encode_png(view);
}

std::optional<WindowPreview> capture_window_preview(std::uint32_t window_id) {
    // Declared first so that it is destroyed last, after the image and bitmap references are gone.
    sys::AutoreleasePool pool;
    auto image = capture_window(window_id, kPreviewOptions);
    if (!image) return std::nullopt;
    WindowPreview preview;
    preview.width = static_cast<std::uint32_t>(std::min<std::size_t>(sys::CGImageGetWidth(image.get()), UINT32_MAX));
    preview.height = static_cast<std::uint32_t>(std::min<std::size_t>(sys::CGImageGetHeight(image.get()), UINT32_MAX));
    auto png = encode_image(image.get());
    if (!png) return std::nullopt;
    preview.png = ImageRef::bytes(std::move(*png));
    return preview;
}

ImageRef capture_window_thumbnail(std::uint32_t window_id) {
    sys::AutoreleasePool pool;
    auto image = capture_window(window_id, kThumbnailOptions);
    if (!image) return ImageRef::none();
    auto scaled = downscale(image.get(), kThumbnailSide);
    auto png = encode_image(scaled ? scaled.get() : image.get());
    if (!png) return ImageRef::none();
    return ImageRef::bytes(std::move(*png));
}

}  // namespace platform_macos::image
