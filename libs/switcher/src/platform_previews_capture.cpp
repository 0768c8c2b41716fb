// The capture threads of previews and icons, and the conversions of their
// images into previews. A capture thread runs once, shares nothing with the
// worker but the channel, and ends after sending its one message.

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "applog/log.hpp"
#include "debug_quote.hpp"
#include "macos_sys/core_foundation.hpp"
#include "macos_sys/objc.hpp"
#include "platform_macos/enumerate_previews.hpp"
#include "switcher/platform_previews.hpp"
#include "switcher/window_number.hpp"

namespace switcher::platform {

namespace {

constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The caller must make sure that four bytes exist from `at`; nothing is checked here. The bytes 00
// 00 01 40 give 1 * 256 + 64 = 320. Each byte is widened before its shift, as a plain uint8_t
// would become a signed int and a high first byte would reach the sign bit.
std::uint32_t read_be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
}

// Gives the log the size of the data instead of the data: a 2048-byte capture of 320 by 200 reads
// "Some(Bytes(len=2048), 320x200)".
std::string capture_text(const std::optional<platform_macos::image::WindowPreview>& capture) {
    if (!capture) return "None";
    const std::string size = std::to_string(capture->width) + "x" + std::to_string(capture->height);
    if (const ImageRef::Buffer* bytes = capture->png.as_bytes()) {
        return "Some(Bytes(len=" + std::to_string((*bytes)->size()) + "), " + size + ")";
    }
    return "Some(" + capture->png.to_string() + ", " + size + ")";
}

// The capture scaled down for a tab thumbnail; none when any step fails.
std::optional<ImageRef> tab_thumbnail_of(const ImageRef::Buffer& png) {
    if (!png || png->empty()) return std::nullopt;
    // A plain std::thread has no autorelease pool of its own, so the autoreleased objects made
    // below would pile up without this one. Declared first, it is drained last, after the adopted
    // objects have been released.
    sys::AutoreleasePool pool;
    // adopt takes over the reference that a Create call hands out, so it is released on each
    // return below.
    auto data = sys::adopt(sys::CFDataCreate(nullptr, png->data(), static_cast<sys::CFIndex>(png->size())));
    if (!data) return std::nullopt;
    // `decoded` and `image` are borrowed and stay valid only while the pool lives; neither may be
    // returned or kept. What leaves this function is a newly encoded PNG.
    sys::NSBitmapImageRepRef decoded = sys::NSBitmapImageRep_imageRepWithData(data.get());
    if (decoded == nullptr) return std::nullopt;
    sys::CGImageRef image = sys::NSBitmapImageRep_CGImage(decoded);
    if (image == nullptr) return std::nullopt;
    auto scaled = platform_macos::image::downscale(image, tab_thumbnail_side);
    if (!scaled) return std::nullopt;
    auto bitmap = sys::adopt(sys::NSBitmapImageRep_initWithCGImage(scaled.get()));
    if (!bitmap) return std::nullopt;
    std::optional<platform_macos::image::PngBuffer> encoded = platform_macos::image::bitmap_to_png(bitmap.get());
    if (!encoded) return std::nullopt;
    return ImageRef::bytes(std::move(*encoded));
}

// Starts `body` on a detached thread; false when no thread could be had.
template <class Body>
bool start_detached(Body body) {
    // std::thread reports a lack of resources by throwing, which becomes false here so that
    // callers can undo their in-flight marks. An exception that escapes `body` on the new thread
    // would end the process.
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

// Its callbacks are set but find nothing and store nothing, so callers can use the result without
// a null check. The same object is shared by all callers.
std::shared_ptr<const TabThumbnails> no_tab_thumbnails() {
    // Never destroyed: a capture thread may still ask for it while the process exits.
    static const auto& none =
        *new const std::shared_ptr<const TabThumbnails>(std::make_shared<const TabThumbnails>(TabThumbnails{
            [](const std::string&) -> std::optional<ImageRef> { return std::nullopt; },
            [](const std::string&, sys::host::Instant) -> std::optional<ThumbKey> { return std::nullopt; },
            [](ThumbKey, ImageRef) {},
        }));
    return none;
}

// Reads the size straight from the PNG header, without decoding the picture. Anything but a PNG
// held as bytes gives no preview, and the caller falls back to another source.
std::optional<dto::PreviewDto> tab_preview_to_dto(const ImageRef& image) {
    const ImageRef::Buffer* buffer = image.as_bytes();
    if (buffer == nullptr || !*buffer) return std::nullopt;
    const std::vector<std::uint8_t>& bytes = **buffer;
    // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // 4 of width and 4 of height. That puts the type at 12, the width at 16 and the height at 20,
    // and the check keeps those reads in range.
    if (bytes.size() < 24 || !std::equal(std::begin(png_signature), std::end(png_signature), bytes.begin())) {
        return std::nullopt;
    }
    if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') return std::nullopt;
    const std::uint32_t width = read_be32(bytes, 16);
    const std::uint32_t height = read_be32(bytes, 20);
    // A PNG may not have a zero side, so such a header is treated as damaged.
    if (width == 0 || height == 0) return std::nullopt;
    std::optional<dto::DataUri> uri = dto::icon_to_data_uri(image);
    if (!uri) return std::nullopt;
    return dto::PreviewDto{std::move(*uri), width, height};
}

// Here the size comes with the capture, so the PNG header is not read. A failed capture and a
// failed conversion both give nullopt.
std::optional<dto::PreviewDto> settings_resolve_preview(
    const std::optional<platform_macos::image::WindowPreview>& capture) {
    if (!capture) return std::nullopt;
    std::optional<dto::DataUri> uri = dto::icon_to_data_uri(capture->png);
    if (!uri) return std::nullopt;
    return dto::PreviewDto{std::move(*uri), capture->width, capture->height};
}

// Makes the preview and, as a side effect, a smaller thumbnail for the tab that capture_key names.
// Trouble with the thumbnail never affects the preview that is returned. Blocks until the capture
// is done, so it belongs on a capture thread.
std::optional<dto::PreviewDto> capture_preview(std::uint32_t window_id, const TabThumbnails& tabs) {
    std::optional<platform_macos::image::WindowPreview> capture =
        platform_macos::image::capture_window_preview(window_id);
    applog::log_line("korvel[preview]: capture_window_preview(window_id=" + std::to_string(window_id) + ") -> " +
                     capture_text(capture));
    if (capture && tabs.capture_key) {
        // The key is asked for once the capture is done; the lock is not held
        // while the thumbnail is made.
        std::optional<ThumbKey> key = tabs.capture_key(std::to_string(window_id), sys::host::MonotonicClock::now());
        const ImageRef::Buffer* bytes = capture->png.as_bytes();
        // No key means that there is no tab to file this picture under, and the costly decoding
        // and scaling is skipped.
        if (key && bytes != nullptr) {
            if (std::optional<ImageRef> thumbnail = tab_thumbnail_of(*bytes); thumbnail && tabs.insert) {
                tabs.insert(std::move(*key), std::move(*thumbnail));
            }
        }
    }
    return settings_resolve_preview(capture);
}

// The tiles may be fewer than the ids asked for, so the log gives both counts.
std::vector<dto::SpaceTileDto> capture_space_preview(const std::vector<std::uint32_t>& window_ids,
                                                     const std::string& space_key) {
    const auto tiles = platform_macos::enumerate::space_preview_tiles(window_ids);
    applog::log_line("korvel[preview]: space_preview_tiles(space_id=" + debug_quote::quoted(space_key) + ", " +
                     std::to_string(window_ids.size()) + " window ids) -> " + std::to_string(tiles.size()) +
                     " tiles");
    return dto::space_tiles_to_dto(tiles);
}

// Returns nullopt only when the id isn't a window number. Unlike capture_preview, it stores the
// image as it is, with no scaling, since it is captured as a thumbnail already. An image that
// isn't held as bytes is still returned but not stored.
std::optional<ImageRef> capture_icon(const std::string& id, const TabThumbnails& tabs) {
    const std::optional<std::uint32_t> window = window_number::parse(id);
    if (!window) return std::nullopt;
    ImageRef image = platform_macos::image::capture_window_thumbnail(*window);
    if (tabs.capture_key && tabs.insert && image.as_bytes() != nullptr) {
        if (std::optional<ThumbKey> key = tabs.capture_key(id, sys::host::MonotonicClock::now())) {
            // The image is copied here because it is also the return value; the key has no further
            // use and is moved.
            tabs.insert(std::move(*key), image);
        }
    }
    return image;
}

// The closure owns copies of all it needs, since the detached thread may outlive the caller's
// variables. `tabs` must not be null. A message is sent even when the capture fails, with an empty
// preview, so the receiver always learns that this window is no longer in flight.
bool spawn_preview_capture(const worker::WorkerSender& sender, std::uint64_t generation, std::uint32_t window_id,
                           std::shared_ptr<const TabThumbnails> tabs) {
    return start_detached([sender, generation, window_id, tabs = std::move(tabs)] {
        std::optional<dto::PreviewDto> preview = capture_preview(window_id, *tabs);
        // A worker that has ended takes no message; nothing to do then.
        (void)sender.send(worker::PreviewCaptured{generation, window_id, std::move(preview)});
    });
}

// Works as spawn_preview_capture does, with the Space's key in place of a window number. The
// generation goes back unchanged in the message, tying the tiles to the session that asked for
// them.
bool spawn_space_preview_capture(const worker::WorkerSender& sender, std::vector<std::uint32_t> window_ids,
                                 std::string space_key, std::uint64_t generation) {
    return start_detached([sender, window_ids = std::move(window_ids), space_key = std::move(space_key), generation] {
        std::vector<dto::SpaceTileDto> tiles = capture_space_preview(window_ids, space_key);
        (void)sender.send(worker::SpacePreviewReady{generation, space_key, std::move(tiles)});
    });
}

}  // namespace switcher::platform
