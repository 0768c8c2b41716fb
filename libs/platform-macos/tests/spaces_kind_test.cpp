/*
 * Checks two pure rules of the Space code with tables of inputs: how a raw type number becomes a
 * SpaceKind and its text, and which windows pass the level and size filter. Neither needs a
 * simulated scene.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform_macos/cgs_spaces.hpp"

namespace platform_macos::cgs {
namespace {

TEST(SpacesKind, RawTypesMapToKindsAndTextForms) {
    struct Case {
        std::int32_t raw;
        SpaceKind kind;
        const char* text;
    };
    // Raw 1 and 4 both mean full screen. An unlisted number stays inside the unknown kind, so 3
    // and 5 remain distinct.
    const std::vector<Case> cases = {
        {0, SpaceKind::user(), "User"},
        {1, SpaceKind::fullscreen(), "Fullscreen"},
        {2, SpaceKind::system(), "System"},
        {3, SpaceKind::unknown(3), "Unknown(3)"},
        {4, SpaceKind::fullscreen(), "Fullscreen"},
        {5, SpaceKind::unknown(5), "Unknown(5)"},
        {-1, SpaceKind::unknown(-1), "Unknown(-1)"},
        {std::numeric_limits<std::int32_t>::min(), SpaceKind::unknown(std::numeric_limits<std::int32_t>::min()),
         "Unknown(-2147483648)"},
    };
    for (const auto& c : cases) {
        const SpaceKind k = SpaceKind::from_raw(c.raw);
        EXPECT_EQ(k, c.kind) << c.raw;
        EXPECT_EQ(k.to_string(), c.text);
    }
    EXPECT_FALSE(SpaceKind::unknown(3) == SpaceKind::unknown(5));
}

TEST(SpacesFilter, KeepsLevelZeroWindowsAbove100By50) {
    struct Case {
        std::int32_t level;
        double w, h;
        bool kept;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both limits are exclusive: 101x51 stays, while a width of 100 or a height of 50 is dropped.
    // NaN compares false with everything, so it must fall on the dropped side.
    const std::vector<Case> cases = {
        {0, 800, 600, true},  {0, 101, 51, true},   {0, 100, 400, false}, {0, 400, 50, false},
        {3, 800, 600, false}, {-1, 800, 600, false}, {0, nan, 600, false}, {0, 800, nan, false},
    };
    for (const auto& c : cases) {
        WindowServerWindow w;
        w.level = c.level;
        w.bounds = {0, 0, c.w, c.h};
        EXPECT_EQ(passes_level_and_size(w), c.kept) << c.level << " " << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace platform_macos::cgs
