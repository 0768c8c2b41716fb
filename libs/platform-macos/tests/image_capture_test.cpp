/*
 * Runs window captures, Space preview tiles and icon scaling against a simulated macOS, then
 * decodes the resulting PNGs to check sizes and pixels. A JSON scene defines the displays, windows
 * and icons that the code under test finds through the sys wrappers. The simulator's state is
 * shared by the whole process, so each test resets it before it captures anything.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sys/macos_sys.hpp"
#include "platform_macos/enumerate_previews.hpp"
#include "platform_macos/image.hpp"
#include "png_decode.hpp"
#include "sim_support.hpp"

namespace platform_macos::image {
namespace {

using test::decode_png;

// One display at scale 2; windows of assorted sizes on the current Space and
// on another one.
constexpr const char* kScene = R"({
  "displays": [{"id": 1, "uuid": "U", "main": true, "scale": 2, "spaces": [{"id": 1}, {"id": 2}]}],
  "apps": [{"pid": 700, "bundle_id": "com.example.viewer", "name": "Viewer", "windows": [
    {"number": 501, "title": "Wide", "bounds": [0, 0, 1000, 500], "spaces": [1]},
    {"number": 502, "title": "Small", "bounds": [0, 0, 30, 10], "spaces": [1]},
    {"number": 503, "title": "Line", "bounds": [0, 0, 240, 1], "spaces": [1]},
    {"number": 504, "title": "Long line", "bounds": [0, 0, 10000, 1], "spaces": [2]},
    {"number": 505, "title": "Tall", "bounds": [50, 60, 300, 900], "spaces": [2]},
    {"number": 506, "title": "Broken", "bounds": [10, 20, 400, 300], "spaces": [2], "image_unreadable": true}
  ]}]
})";

// The reset undoes what an earlier test left behind, such as screen recording switched off. A
// scene that fails to load returns its problem as text, and the fatal check in SetUp() then keeps
// the test body from running.
class ImageCapture : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        auto problem = sim::load_scene_json(kScene);
        ASSERT_FALSE(problem) << *problem;
    }
};

// Gives nothing both for an image without bytes and for bytes that do not decode. Tests that need
// to tell these apart also look at is_none().
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const ImageRef& image) {
    const auto* bytes = image.as_bytes();
    if (!bytes) return std::nullopt;
    auto decoded = decode_png(**bytes);
    if (!decoded) return std::nullopt;
    return std::make_pair(decoded->width, decoded->height);
}

TEST_F(ImageCapture, ThumbnailsAreScaledTo240AndDecodeToThatSize) {
    struct Case {
        std::uint32_t window;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    };
    // Sizes follow from the window bounds in points, not from the display's scale of 2: window 502
    // stays 30 x 10. Window 505 is 300 x 900, and 240 / 900 of its width gives 80.
    const std::vector<Case> cases = {
        {501, std::make_pair(240u, 120u)},
        {502, std::make_pair(30u, 10u)},   // never enlarged
        {503, std::make_pair(240u, 1u)},
        {504, std::make_pair(240u, 1u)},   // the short side stays at least 1
        {505, std::make_pair(80u, 240u)},  // on another Space: captures do not need the Space on screen
        {506, std::make_pair(240u, 180u)}, // unreadable pixels, but the scaled redraw can be encoded
        {999, std::nullopt},               // no such window
    };
    for (const auto& c : cases) {
        const ImageRef thumb = capture_window_thumbnail(c.window);
        EXPECT_EQ(png_size(thumb), c.size) << c.window;
        // Separates a missing image from a broken one: bytes that fail to decode would give an
        // empty size but not is_none().
        EXPECT_EQ(thumb.is_none(), !c.size.has_value()) << c.window;
    }
}

TEST_F(ImageCapture, PreviewIsFullSizeAtTheDisplaysScaleWithTheCapturedPixels) {
    auto preview = capture_window_preview(505);
    ASSERT_TRUE(preview);
    // The bounds of 300 x 900 points are doubled by the display's scale.
    EXPECT_EQ(preview->width, 600u);
    EXPECT_EQ(preview->height, 1800u);
    const auto* bytes = preview->png.as_bytes();
    ASSERT_TRUE(bytes);
    auto decoded = decode_png(**bytes);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 600u);
    ASSERT_EQ(decoded->height, 1800u);

    // The PNG holds exactly the capture's pixels (straight alpha), row for row.
    sys::AutoreleasePool pool;
    // Takes the reference capture directly, at best resolution so that it has the preview's 600 x
    // 1800 pixels. adopt() takes over the reference that a Create or Copy function hands to its
    // caller.
    auto image = sys::adopt(sys::CGWindowListCreateImage(sys::CGRectNull, sys::kCGWindowListOptionIncludingWindow, 505,
                                                         sys::kCGWindowImageBoundsIgnoreFraming |
                                                             sys::kCGWindowImageBestResolution));
    ASSERT_TRUE(image);
    auto data = sys::adopt(sys::CGDataProviderCopyData(sys::CGImageGetDataProvider(image.get())));
    ASSERT_TRUE(data);
    // Rows may be longer than width times 4, so offsets must use the image's own stride.
    const std::size_t stride = sys::CGImageGetBytesPerRow(image.get());
    const std::uint8_t* px = sys::CFDataGetBytePtr(data.get());
    int mismatches = 0;
    // Samples a grid instead of all 1,080,000 pixels: 49 rows by 47 columns, 2303 pixels.
    // Mismatches are summed so that a wrong image gives one failure, not thousands.
    for (std::uint32_t y = 0; y < decoded->height; y += 37) {
        for (std::uint32_t x = 0; x < decoded->width; x += 13) {
            const std::uint8_t* src = px + y * stride + x * 4;
            const std::uint8_t* got = decoded->pixel(x, y);
            // With alpha at 255, premultiplied and straight colours are equal, which is what
            // allows the bytes to be compared directly.
            ASSERT_EQ(src[3], 255) << "captures are opaque";
            for (int c = 0; c < 4; ++c) mismatches += src[c] != got[c];
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ImageCapture, NothingWithoutScreenRecordingOrForAMissingWindow) {
    EXPECT_FALSE(capture_window_preview(999));
    // The same window does yield a thumbnail, because that path redraws the capture before
    // encoding it.
    EXPECT_FALSE(capture_window_preview(506));  // captured but unreadable
    // Switched off only after the first two checks, so that those fail for their own reasons and
    // not for lack of permission.
    sim::set_screen_recording(false);
    EXPECT_FALSE(capture_window_preview(501));
    EXPECT_TRUE(capture_window_thumbnail(501).is_none());
}

TEST_F(ImageCapture, CapturesReleaseEverythingTheyCreate) {
    // Must run before the first count is taken, or those constants would look like leaks.
    capture_window_thumbnail(501);  // first use creates process-wide constants
    const auto before = sim::object_stats();
    // The list mixes successful captures with an unreadable and an unknown window, so the early
    // exits have to release their objects too.
    for (std::uint32_t w : {501u, 502u, 504u, 506u, 999u}) {
        capture_window_thumbnail(w);
        capture_window_preview(w);
    }
    enumerate::space_preview_tiles({501, 506});
    const auto after = sim::object_stats();
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.double_releases, 0);
    EXPECT_EQ(after.uses_after_release, 0);
}

// The nominal capture is 1000 x 500, so a limit of 160 gives a height of 500 * 160 / 1000 = 80. A
// null image gives an empty result.
TEST_F(ImageCapture, DownscaleKeepsTheLongerSideWithinTheLimit) {
    sys::AutoreleasePool pool;
    auto image = sys::adopt(sys::CGWindowListCreateImage(sys::CGRectNull, sys::kCGWindowListOptionIncludingWindow, 501,
                                                         sys::kCGWindowImageNominalResolution));
    ASSERT_TRUE(image);
    auto scaled = downscale(image.get(), 160);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(sys::CGImageGetWidth(scaled.get()), 160u);
    EXPECT_EQ(sys::CGImageGetHeight(scaled.get()), 80u);
    EXPECT_FALSE(downscale(nullptr, 160));
}

// Tiles come back in the order of the request, and only a window that does not exist loses its
// tile. Bounds stay in points while images are in pixels, so a tile 300 wide holds an image 600
// wide.
TEST_F(ImageCapture, SpacePreviewTilesFollowTheWindowQuery) {
    auto tiles = enumerate::space_preview_tiles({505, 999, 506, 502});
    ASSERT_EQ(tiles.size(), 3u);  // the unknown window has no tile
    EXPECT_EQ(tiles[0].window_id, 505u);
    EXPECT_EQ(tiles[0].bounds, (switcher_core::raw::Rect{50, 60, 300, 900}));
    EXPECT_EQ(png_size(tiles[0].image), std::make_pair(600u, 1800u));
    EXPECT_EQ(tiles[1].window_id, 506u);
    EXPECT_TRUE(tiles[1].image.is_none());  // unreadable: no image, bounds kept
    EXPECT_EQ(tiles[1].bounds, (switcher_core::raw::Rect{10, 20, 400, 300}));
    EXPECT_EQ(tiles[2].window_id, 502u);
    EXPECT_EQ(png_size(tiles[2].image), std::make_pair(60u, 20u));

    // Losing the permission removes the images but not the tiles, so a layout can still be drawn
    // from the bounds.
    sim::set_screen_recording(false);
    tiles = enumerate::space_preview_tiles({505, 502});
    ASSERT_EQ(tiles.size(), 2u);
    for (const auto& t : tiles) EXPECT_TRUE(t.image.is_none());
    EXPECT_TRUE(enumerate::space_preview_tiles({}).empty());
}

// The icon path of the enumeration: an application icon's bitmap, scaled to
// 160 pixels, re-wrapped and encoded.
TEST(ImageIcons, AnIconBitmapScalesAndEncodes) {
    sim::reset();
    auto problem = sim::load_scene_json(R"({
      "displays": [{"id": 1, "uuid": "U", "main": true, "spaces": [{"id": 1}]}],
      "apps": [{"pid": 710, "bundle_id": "com.example.big", "name": "Big",
                "icon": {"width": 512, "height": 256, "color": "#336699"}}]
    })");
    ASSERT_FALSE(problem) << *problem;
    sys::AutoreleasePool pool;
    sys::NSRunningApplicationRef app = sys::NSRunningApplication_runningApplicationWithProcessIdentifier(710);
    ASSERT_TRUE(app);
    // This and the bitmap below are not adopted: by Cocoa convention such calls return objects the
    // caller does not own, and the pool above must outlive their use.
    sys::CFDataRef tiff = sys::NSImage_TIFFRepresentation(sys::NSRunningApplication_icon(app));
    ASSERT_TRUE(tiff);
    sys::NSBitmapImageRepRef bitmap = sys::NSBitmapImageRep_imageRepWithData(tiff);
    ASSERT_TRUE(bitmap);

    auto unscaled = bitmap_to_png(bitmap);
    ASSERT_TRUE(unscaled);
    EXPECT_EQ(png_size(ImageRef::bytes(*unscaled)), std::make_pair(512u, 256u));

    // The longer side goes from 512 to 160, and 256 * 160 / 512 gives 80.
    auto scaled = downscale(sys::NSBitmapImageRep_CGImage(bitmap), 160);
    ASSERT_TRUE(scaled);
    // downscale() returns a CGImage, but bitmap_to_png() takes a bitmap representation. An init
    // call returns an owned object, hence adopt().
    auto rewrapped = sys::adopt(sys::NSBitmapImageRep_initWithCGImage(scaled.get()));
    auto png = bitmap_to_png(rewrapped.get());
    ASSERT_TRUE(png);
    auto decoded = decode_png(**png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 160u);
    EXPECT_EQ(decoded->height, 80u);
    const std::uint8_t* p = decoded->pixel(80, 40);
    EXPECT_EQ(p[3], 255);
    EXPECT_FALSE(bitmap_to_png(nullptr));
}

TEST(ImageCaptureMissing, SpaceMiniaturesAreEmptyWithoutTheConnection) {
    // The rest runs only where the helper reports a fresh process; otherwise the test ends here.
    if (!test::in_fresh_process()) return;
    sim::reset();
    sim::hide_symbol("CGSMainConnectionID");
    EXPECT_TRUE(enumerate::space_preview_tiles({100, 101}).empty());
    // Single-window captures do not need it.
    auto windows = sim::windows();
    ASSERT_FALSE(windows.empty());
    bool any = false;
    // One success is enough, and the short circuit skips further captures after it.
    for (const auto& w : windows) any = any || capture_window_preview(w.number).has_value();
    EXPECT_TRUE(any);
}

}  // namespace
}  // namespace platform_macos::image
