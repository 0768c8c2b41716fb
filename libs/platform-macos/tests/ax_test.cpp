/*
 * Reads window attributes through the accessibility layer against a simulated desktop and checks
 * what comes back for good, mistyped, missing and unanswered values. The fixture loads one scene,
 * builds window elements from hand-packed remote tokens and holds them until teardown, where a
 * count of live objects shows whether a reader kept a reference. Time, permissions and the call
 * log come from the same global simulator, so the fixture and the permission test reset it first.
 * UTF-8 conversion is checked separately, on strings built in place.
 */
#include "platform_macos/ax.hpp"

#include <gtest/gtest.h>

#include "macos_sim/control.hpp"
#include "macos_sys/macos_sys.hpp"
#include "platform_macos/permissions.hpp"
#include "platform_macos/window_id.hpp"

namespace {

using namespace platform_macos;

constexpr pid_t kApp = 500;

// Window 5 answers plainly, 6 with values of the wrong types, 7 with no values.
constexpr const char* kScene = R"({
  "displays": [{"id": 1, "spaces": [{"id": 1}, {"id": 2}]}],
  "apps": [{"pid": 500, "bundle_id": "org.example.App", "name": "App", "windows": [
    {"number": 5, "title": "Plain", "bounds": [10, 20, 300, 200], "minimized": false},
    {"number": 6, "title": "Odd", "ax_overrides": {"AXMinimized": {"number": 1}, "AXSize": {"point": [1, 2]},
      "AXPosition": {"size": [3, 4]}, "AXTitle": {"number": 7}, "AXChildren": {"string": "not a list"}}},
    {"number": 7, "title": "Empty", "ax_overrides": {"AXMinimized": null, "AXSize": null, "AXPosition": null,
      "AXTitle": null, "AXChildren": null}},
    {"number": 8, "title": "Elsewhere", "spaces": [2]}
  ]}]
})";

class AxReaders : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        ASSERT_EQ(sim::load_scene_json(kScene), std::nullopt);
        // Taken after the scene is loaded, so objects the scene may create belong to the baseline
        // and do not count as leaks.
        live_before = sim::object_stats().live;
    }
    void TearDown() override {
        // The fixture's own elements must go first: while the vector holds them, the live count
        // stays above the baseline even when the readers release everything.
        elements.clear();
        EXPECT_EQ(sim::object_stats().live, live_before) << "readers leak nothing";
        EXPECT_EQ(sim::object_stats().double_releases, 0);
    }
    // Returns a borrowed reference: `elements` owns the object until TearDown, so callers must not
    // release it. The number must exist in the scene, because the lookup result is dereferenced
    // directly.
    sys::AXUIElementRef window(uint32_t number) {
        auto create = cgs_create();
        uint8_t t[20] = {};
        auto id = sim::window(number)->element_id;
        // The pid goes little-endian from byte 0, four fixed bytes sit at 8 to 11, and the element
        // id goes little-endian from byte 12. For pid 500, which is 0x01F4, byte 0 is 0xF4 and
        // byte 1 is 0x01. The upper pid bytes stay zero, so this packing fits only pids below
        // 65536.
        t[0] = kApp & 0xFF;
        t[1] = (kApp >> 8) & 0xFF;
        t[8] = 0x6f, t[9] = 0x63, t[10] = 0x6f, t[11] = 0x63;
        for (int i = 0; i < 8; ++i) t[12 + i] = static_cast<uint8_t>(id >> (8 * i));
        auto token = sys::adopt(sys::CFDataCreate(nullptr, t, 20));
        elements.push_back(sys::adopt(create(token.get())));
        return elements.back().get();
    }
    static sys::AXUIElementCreateWithRemoteTokenFn cgs_create() {
        return reinterpret_cast<sys::AXUIElementCreateWithRemoteTokenFn>(
            sys::lookup_symbol("_AXUIElementCreateWithRemoteToken"));
    }
    void make_unresponsive() { sim::set_unresponsive(kApp, true); }

    int64_t live_before = 0;
    std::vector<ax::Element> elements;
};

TEST_F(AxReaders, BoolReader) {
    // The reader returns an optional, so this passes only for a value really read as false; a
    // failed read gives nullopt, which does not equal false.
    EXPECT_EQ(ax::bool_attribute(window(5)), false);
    sim::set_minimized(5, true);
    EXPECT_EQ(ax::bool_attribute(window(5)), true);
    EXPECT_EQ(ax::bool_attribute(window(6)), std::nullopt) << "a number is not a boolean";
    EXPECT_EQ(ax::bool_attribute(window(7)), std::nullopt);
    // The element is made while the application still answers, so the empty result below belongs
    // to the attribute read alone.
    auto w = window(5);
    make_unresponsive();
    EXPECT_EQ(ax::bool_attribute(w), std::nullopt);
}

TEST_F(AxReaders, SizeAndPointReaders) {
    auto size = ax::size_attribute(window(5));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 300);
    EXPECT_EQ(size->height, 200);
    auto point = ax::point_attribute(window(5));
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->x, 10);
    EXPECT_EQ(point->y, 20);
    // Window 6 holds each attribute as a geometry value of the other kind, so a reader must check
    // the kind and not just that some value is present.
    EXPECT_FALSE(ax::size_attribute(window(6)).has_value()) << "a point is not a size";
    EXPECT_FALSE(ax::point_attribute(window(6)).has_value()) << "a size is not a point";
    EXPECT_FALSE(ax::size_attribute(window(7)).has_value());
    EXPECT_FALSE(ax::point_attribute(window(7)).has_value());
    auto w = window(5);
    make_unresponsive();
    EXPECT_FALSE(ax::size_attribute(w).has_value());
    EXPECT_FALSE(ax::point_attribute(w).has_value());
}

TEST_F(AxReaders, StringReader) {
    EXPECT_EQ(ax::string_attribute(window(5), "AXTitle"), "Plain");
    EXPECT_EQ(ax::string_attribute(window(5), "AXSubrole"), "AXStandardWindow");
    EXPECT_EQ(ax::string_attribute(window(6), "AXTitle"), std::nullopt) << "a number is not a string";
    EXPECT_EQ(ax::string_attribute(window(7), "AXTitle"), std::nullopt);
    EXPECT_EQ(ax::string_attribute(window(5), "AXNoSuchAttribute"), std::nullopt);
    auto w = window(5);
    make_unresponsive();
    EXPECT_EQ(ax::string_attribute(w, "AXTitle"), std::nullopt);
}

TEST_F(AxReaders, LoneSurrogateBecomesOneReplacementCharacter) {
    // 0xDC01 is a low surrogate with no high one before it. It turns into U+FFFD, the bytes EF BF
    // BD, and the letters on both sides survive.
    sim::set_window_title(5, std::u16string{u'R', u'e', static_cast<char16_t>(0xDC01), u'p', u'o', u'r', u't'});
    EXPECT_EQ(ax::string_attribute(window(5), "AXTitle"), "Re\xEF\xBF\xBDport");
    // Here a high surrogate is the last unit, so the conversion must not look for a partner past
    // the end.
    sim::set_window_title(5, std::u16string{static_cast<char16_t>(0xD83D)});
    EXPECT_EQ(ax::string_attribute(window(5), "AXTitle"), "\xEF\xBF\xBD");
}

TEST_F(AxReaders, ElementArrayReader) {
    auto app = sys::adopt(sys::AXUIElementCreateApplication(kApp));
    // The time-out stays with this element, and the unanswered read further down depends on it.
    ax::set_messaging_timeout(app.get());
    auto windows = ax::element_array_attribute(app.get(), "AXWindows");
    ASSERT_EQ(windows.size(), 3u) << "only the current Space";
    EXPECT_EQ(window_id::window_number(windows[0].get()), 5u);
    EXPECT_EQ(window_id::window_number(windows[2].get()), 7u);
    // A count of 1 shows that the array the elements came from has been released, and that each
    // element taken from it was retained once.
    EXPECT_EQ(sys::CFGetRetainCount(windows[0].get()), 1) << "each element is owned by the list alone";
    EXPECT_TRUE(ax::element_array_attribute(window(6), "AXChildren").empty()) << "a string is not an array";
    EXPECT_TRUE(ax::element_array_attribute(window(7), "AXChildren").empty());
    windows.clear();

    make_unresponsive();
    // This is simulated time, which is why a window as narrow as 250 to 300 ms can be asserted.
    auto start = sim::now();
    EXPECT_TRUE(ax::element_array_attribute(app.get(), "AXWindows").empty());
    auto waited = sim::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(250)) << "the layer's own time-out, not the system's";
    EXPECT_LT(waited, std::chrono::milliseconds(300));
}

TEST_F(AxReaders, EveryApplicationElementGetsAQuarterSecond) {
    auto app = sys::adopt(sys::AXUIElementCreateApplication(kApp));
    // Cleared after the element is created, so the log holds just the call made by the time-out
    // setter.
    sim::clear_calls();
    ax::set_messaging_timeout(app.get());
    auto calls = sim::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "AXUIElementSetMessagingTimeout");
    EXPECT_EQ(calls[0].detail, "pid=500 timeout=0.250000");
}

TEST_F(AxReaders, WindowNumbers) {
    EXPECT_EQ(window_id::window_number(window(8)), 8u) << "other Spaces through remote tokens";
    auto app = sys::adopt(sys::AXUIElementCreateApplication(kApp));
    EXPECT_EQ(window_id::window_number(app.get()), std::nullopt);
    EXPECT_EQ(window_id::window_number(nullptr), std::nullopt);
    // The element outlives its window: the reference is still held, but after the close it must
    // give no number.
    auto w = window(5);
    sim::close_window(5);
    EXPECT_EQ(window_id::window_number(w), std::nullopt);
}

TEST(Utf8FromCf, ConvertsAcrossBufferBoundaries) {
    // The lengths put multi-byte characters across multiples of 32. With 31 letters first, the two
    // bytes of U+00E9 fall at offsets 31 and 32; with 30 first, the four bytes of the emoji cover
    // 30 to 33. The last two cases hold surrogates that form no pair, each giving its own
    // replacement character. One literal is split before "b" because a hex escape would take that
    // letter as a further digit.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"", ""},
        {std::u16string(31, u'x') + u"\u00E9" + u"y", std::string(31, 'x') + "\xC3\xA9y"},
        {std::u16string(30, u'x') + u"\U0001F600\U0001F600", std::string(30, 'x') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {std::u16string(40, u'\u65E5'), [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\xE6\x97\xA5";
             return s;
         }()},
        {std::u16string{u'a', static_cast<char16_t>(0xD800), static_cast<char16_t>(0xD800), u'b'},
         "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {std::u16string{static_cast<char16_t>(0xDE00), static_cast<char16_t>(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [units, utf8] : cases) {
        auto s = sys::adopt(sys::CFStringCreateWithCharacters(nullptr, units.data(),
                                                              static_cast<sys::CFIndex>(units.size())));
        EXPECT_EQ(ax::utf8_from_cf(s.get()), utf8);
    }
    EXPECT_EQ(ax::utf8_from_cf(nullptr), "");
}

TEST(Permissions, RequestTrustShowsThePromptOnlyWhenNotTrusted) {
    sim::reset();
    EXPECT_TRUE(permissions::request_trust());
    EXPECT_EQ(sim::permissions().accessibility_prompts, 0);
    sim::set_accessibility(false);
    // The baseline is read just before the refused request, so the comparison covers only what
    // that request creates.
    auto live = sim::object_stats().live;
    EXPECT_FALSE(permissions::request_trust());
    EXPECT_EQ(sim::permissions().accessibility_prompts, 1);
    EXPECT_EQ(sim::object_stats().live, live) << "the options dictionary is released";
}

}  // namespace
