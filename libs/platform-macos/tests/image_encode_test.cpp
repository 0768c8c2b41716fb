/*
 * Tests the two pieces of image code that work on plain numbers and bytes: scaled_size(), which
 * fits a size to a longest side, and encode_png(), which turns a pixel view into PNG bytes.
 * Neither test captures a window; results are compared with fixed values or decoded again with
 * decode_png().
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "platform_macos/image.hpp"
#include "png_decode.hpp"

namespace platform_macos::image {
namespace {

using test::decode_png;

// Width and height of the source, then the limit for the longer side. An empty expectation marks a
// source without area.
struct SizeCase {
    std::uint32_t w, h, side;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> expected;
};

TEST(ImageScaledSize, FollowsTheLongerSideAndNeverEnlarges) {
    const std::vector<SizeCase> cases = {
        {1000, 500, 240, std::make_pair(240u, 120u)},
        {100, 50, 240, std::make_pair(100u, 50u)},
        {30, 10, 240, std::make_pair(30u, 10u)},
        {240, 1, 240, std::make_pair(240u, 1u)},
        {10000, 1, 240, std::make_pair(240u, 1u)},    // the short side never drops below 1
        {1, 10000, 240, std::make_pair(1u, 240u)},
        {500, 1000, 160, std::make_pair(80u, 160u)},
        {481, 1, 240, std::make_pair(240u, 1u)},
        {1000, 1001, 240, std::make_pair(240u, 240u)}, // 239.76 rounds up
        {2000, 5, 240, std::make_pair(240u, 1u)},      // 0.6 rounds to 1
        {2000, 3, 240, std::make_pair(240u, 1u)},      // 0.36 is lifted to 1
        {0, 10, 240, std::nullopt},
        {10, 0, 240, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaled_size(c.w, c.h, c.side), c.expected) << c.w << "x" << c.h << " to " << c.side;
    }
}

TEST(ImagePngEncoding, DecodesBackToSizeAndStraightColours) {
    // 3 x 2 premultiplied pixels with padded rows, as a bitmap context lays them out.
    const std::size_t stride = 16;
    // Three pixels take 12 of the 16 bytes in a row. The filler 0xEE would show up in the second
    // row if the encoder ignored the stride.
    std::vector<std::uint8_t> px(stride * 2, 0xEE);
    auto set = [&](std::size_t x, std::size_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        std::uint8_t* p = px.data() + y * stride + x * 4;
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    };
    set(0, 0, 255, 0, 0, 255);
    set(1, 0, 0, 255, 0, 255);
    set(2, 0, 0, 0, 255, 255);
    set(0, 1, 128, 0, 0, 128);  // half-transparent red
    set(1, 1, 0, 0, 0, 0);
    set(2, 1, 10, 20, 30, 255);

    // The last field marks the colours as premultiplied, so the encoder has to divide by alpha:
    // 128 * 255 / 128 restores full red.
    auto png = encode_png({3, 2, stride, px.data(), true});
    ASSERT_TRUE(png.has_value());
    auto decoded = decode_png(**png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    using P = std::tuple<int, int, int, int>;
    auto at = [&](std::uint32_t x, std::uint32_t y) {
        const auto* p = decoded->pixel(x, y);
        return P{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), P(255, 0, 0, 255));
    EXPECT_EQ(at(2, 0), P(0, 0, 255, 255));
    EXPECT_EQ(at(0, 1), P(255, 0, 0, 128));
    // Alpha 0 leaves nothing to divide by, and the pixel must come out as all zeros.
    EXPECT_EQ(at(1, 1), P(0, 0, 0, 0));
    EXPECT_EQ(at(2, 1), P(10, 20, 30, 255));
}

// Each view breaks one rule: no width, no height, a short stride, no pixels, or a side over the
// limit.
TEST(ImagePngEncoding, RefusesMalformedViews) {
    std::vector<std::uint8_t> px(64, 0);
    EXPECT_FALSE(encode_png({0, 2, 16, px.data(), true}));
    EXPECT_FALSE(encode_png({2, 0, 16, px.data(), true}));
    EXPECT_FALSE(encode_png({4, 2, 8, px.data(), true}));   // rows shorter than 4 pixels
    EXPECT_FALSE(encode_png({2, 2, 8, nullptr, true}));
    // The stride is correct for this width, so only the size limit can refuse the view. It must do
    // so before reading pixels, since the buffer holds just 64 bytes.
    EXPECT_FALSE(encode_png({kMaxSide + 1, 1, (kMaxSide + 1) * 4ull, px.data(), true}));
}

}  // namespace
}  // namespace platform_macos::image
