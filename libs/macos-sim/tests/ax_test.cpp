/*
 * Exercises the accessibility calls of the simulated Mac, using the sim:: control calls to arrange
 * the desktop and to check results. Elements are made in two ways: for a whole application from
 * its pid, or for a single window from a remote token built from pid and element id. Functions
 * whose names start with an underscore are looked up by name through simtest::symbol. Real element
 * ids are read from sim::window, since the scene assigns them. Observer callbacks arrive only when
 * a test runs the run loop or drains the main queue.
 */
#include <gtest/gtest.h>

#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"
#include "macos_sys/macos_sys.hpp"
#include "test_util.hpp"

namespace {

using simtest::copy;
using simtest::str;

constexpr pid_t kFinder = 401;

class SimAx : public ::testing::Test {
protected:
    // Tests here quit Finder, revoke trust and make applications unresponsive, so each one needs a
    // fresh scene.
    void SetUp() override { sim::reset(); }

    // Asks the application element for AXWindows and each returned element for its window number,
    // keeping the order of the list. If a number cannot be read, n stays 0 and shows up in the
    // comparison instead of vanishing.
    std::vector<uint32_t> ax_window_numbers(pid_t pid) {
        auto app = sys::adopt(sys::AXUIElementCreateApplication(pid));
        sys::CFRef<sys::CFTypeRef> list;
        EXPECT_EQ(copy(app.get(), "AXWindows", list), sys::kAXErrorSuccess);
        auto get_window = simtest::symbol<sys::AXUIElementGetWindowFn>("_AXUIElementGetWindow");
        std::vector<uint32_t> out;
        auto array = static_cast<sys::CFArrayRef>(list.get());
        for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(array); ++i) {
            uint32_t n = 0;
            // The array keeps ownership of its elements, so this one is borrowed and not adopted.
            get_window(static_cast<sys::AXUIElementRef>(sys::CFArrayGetValueAtIndex(array, i)), &n);
            out.push_back(n);
        }
        return out;
    }
};

TEST_F(SimAx, WindowsListsOnlyTheCurrentSpace) {
    // Finder: 101 and 103 (minimized) on Space 1, 102 on Space 3, 104 on display 2's current Space.
    auto numbers = ax_window_numbers(kFinder);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{101, 104, 103}));
    sim::switch_space(3);
    // Only the first display changes Space. 101 and the minimized 103 stay behind on Space 1, 102
    // comes into view, and 104 remains because display 2 keeps its own current Space.
    EXPECT_EQ(ax_window_numbers(kFinder), (std::vector<uint32_t>{102, 104}));
}

TEST_F(SimAx, RemoteTokensReachWindowsOfEverySpace) {
    auto create = simtest::symbol<sys::AXUIElementCreateWithRemoteTokenFn>("_AXUIElementCreateWithRemoteToken");
    auto get_window = simtest::symbol<sys::AXUIElementGetWindowFn>("_AXUIElementGetWindow");
    ASSERT_TRUE(create && get_window);
    // Space 1 is current after the reset, so AXWindows would not list this window; the token has
    // to reach it anyway.
    auto off_space = sim::window(102);  // Space 3
    ASSERT_TRUE(off_space.has_value());
    auto element = sys::adopt(create(simtest::token(kFinder, off_space->element_id).get()));
    ASSERT_TRUE(element);
    uint32_t number = 0;
    EXPECT_EQ(get_window(element.get(), &number), sys::kAXErrorSuccess);
    EXPECT_EQ(number, 102u);
    sys::CFRef<sys::CFTypeRef> title;
    ASSERT_EQ(copy(element.get(), "AXTitle", title), sys::kAXErrorSuccess);
    EXPECT_EQ(simtest::units(title.get()), u"Documents");

    // Element ids are per process: the same id in another process is another element or none.
    auto other = sys::adopt(create(simtest::token(412, off_space->element_id).get()));
    // Null is an acceptable answer here. Only an element that leads back to window 102 would be
    // wrong.
    if (other) {
        number = 0;
        get_window(other.get(), &number);
        EXPECT_NE(number, 102u);
    }
    // The optional third argument of token replaces the magic value, while pid and element id stay
    // valid, so the magic alone causes the refusal.
    EXPECT_FALSE(create(simtest::token(kFinder, off_space->element_id, 0x12345678).get())) << "bad magic";
    EXPECT_FALSE(create(simtest::token(kFinder, 999999).get())) << "no such element";
    EXPECT_FALSE(create(simtest::token(9999, off_space->element_id).get())) << "no such process";
    // Data too short to be a token must also give null.
    uint8_t short_token[19] = {};
    EXPECT_FALSE(create(sys::adopt(sys::CFDataCreate(nullptr, short_token, 19)).get()));
}

TEST_F(SimAx, ScanningTokensFindsEveryWindowOfAProcessOnce) {
    auto create = simtest::symbol<sys::AXUIElementCreateWithRemoteTokenFn>("_AXUIElementCreateWithRemoteToken");
    auto get_window = simtest::symbol<sys::AXUIElementGetWindowFn>("_AXUIElementGetWindow");
    std::vector<uint32_t> found;
    // Many ids in this range name no window: either no element is created, or its window number
    // cannot be read. Both are skipped.
    for (uint64_t id = 0; id < 200; ++id) {
        auto element = sys::adopt(create(simtest::token(kFinder, id).get()));
        uint32_t number = 0;
        if (element && get_window(element.get(), &number) == sys::kAXErrorSuccess) found.push_back(number);
    }
    // Windows are found in element id order, which need not be number order. Sorting keeps
    // duplicates, so the comparison also fails if a window is reached through two ids. The result
    // includes 102 on another Space and the minimized 103.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<uint32_t>{101, 102, 103, 104}));
}

// Element calls find their window through an index of the desktop: it has to
// follow windows that open, close and leave with their application.
TEST_F(SimAx, ElementsFollowWindowsThatComeAndGo) {
    auto create = simtest::symbol<sys::AXUIElementCreateWithRemoteTokenFn>("_AXUIElementCreateWithRemoteToken");
    auto get_window = simtest::symbol<sys::AXUIElementGetWindowFn>("_AXUIElementGetWindow");
    ASSERT_TRUE(create && get_window);
    // Turns an error into nullopt, so an element whose window has gone differs from any real
    // number.
    auto number_of = [&](sys::AXUIElementRef element) -> std::optional<uint32_t> {
        uint32_t n = 0;
        if (get_window(element, &n) != sys::kAXErrorSuccess) return std::nullopt;
        return n;
    };
    // Makes a new element on each call. The test checks this route as well as elements it already
    // holds, because both must notice that a window has gone.
    auto reach = [&](pid_t pid, uint64_t element_id) { return sys::adopt(create(simtest::token(pid, element_id).get())); };
    const uint64_t first_id = sim::window(101)->element_id;
    auto first = reach(kFinder, first_id);
    ASSERT_TRUE(first);
    // This lookup comes before any window is opened, so the index already exists when the new
    // window arrives and must be dropped to find it.
    EXPECT_EQ(number_of(first.get()), 101u);

    sim::WindowSpec spec;
    spec.title = u"Later";
    const uint32_t later = sim::open_window(kFinder, spec);
    const uint64_t later_id = sim::window(later)->element_id;
    auto added = reach(kFinder, later_id);
    ASSERT_TRUE(added) << "a window opened after the first lookups";
    EXPECT_EQ(number_of(added.get()), later);

    spec.title = u"No element";
    // The window still exists and has an element id, but without an accessibility element the id
    // must lead nowhere.
    spec.has_ax = false;
    const uint32_t hidden = sim::open_window(kFinder, spec);
    EXPECT_FALSE(reach(kFinder, sim::window(hidden)->element_id));

    sim::close_window(later);
    EXPECT_FALSE(reach(kFinder, later_id));
    EXPECT_EQ(number_of(added.get()), std::nullopt) << "closed";
    sys::CFRef<sys::CFTypeRef> title;
    // A held element outlives its window; using it must report an invalid element.
    EXPECT_EQ(copy(added.get(), "AXTitle", title), sys::kAXErrorInvalidUIElement);
    EXPECT_EQ(number_of(first.get()), 101u) << "the others stay";

    sim::quit_app(kFinder);
    EXPECT_FALSE(reach(kFinder, first_id));
    EXPECT_EQ(number_of(first.get()), std::nullopt) << "gone with its application";

    sim::reset();
    // The id saved before the reset is used again, so this also relies on the scene giving window
    // 101 the same element id each time.
    auto again = reach(kFinder, first_id);
    ASSERT_TRUE(again) << "a new desktop is asked afresh";
    EXPECT_EQ(number_of(again.get()), 101u);
}

TEST_F(SimAx, AttributesOfAWindowHaveTheirTypes) {
    auto create = simtest::symbol<sys::AXUIElementCreateWithRemoteTokenFn>("_AXUIElementCreateWithRemoteToken");
    auto element = sys::adopt(create(simtest::token(kFinder, sim::window(101)->element_id).get()));
    sys::CFRef<sys::CFTypeRef> v;
    ASSERT_EQ(copy(element.get(), "AXSize", v), sys::kAXErrorSuccess);
    sys::CGSize size{};
    EXPECT_TRUE(sys::AXValueGetValue(static_cast<sys::AXValueRef>(v.get()), sys::kAXValueCGSizeType, &size));
    EXPECT_EQ(size.width, 920);
    // A value of one type must not be read as another. CGPoint and CGSize are both two CGFloats,
    // so the buffer would be large enough even if the call wrote to it.
    EXPECT_FALSE(sys::AXValueGetValue(static_cast<sys::AXValueRef>(v.get()), sys::kAXValueCGPointType, &size));
    ASSERT_EQ(copy(element.get(), "AXMinimized", v), sys::kAXErrorSuccess);
    EXPECT_EQ(sys::CFGetTypeID(v.get()), sys::CFBooleanGetTypeID());
    EXPECT_EQ(copy(element.get(), "AXNoSuchThing", v), sys::kAXErrorAttributeUnsupported);

    // Wrong types, missing values and errors as an application may answer.
    sim::AxValueSpec number;
    number.type = sim::AxValueSpec::Type::Number;
    number.numbers[0] = 1;
    // The override replaces the value for window 101 only, turning the boolean seen above into a
    // number, so callers have to check the type they get.
    sim::set_ax_attribute(101, "AXMinimized", number);
    ASSERT_EQ(copy(element.get(), "AXMinimized", v), sys::kAXErrorSuccess);
    EXPECT_EQ(sys::CFGetTypeID(v.get()), sys::CFNumberGetTypeID());
    // A default AxValueSpec means the attribute exists but has no value. That gives a different
    // error from the unknown name above, which is unsupported.
    sim::set_ax_attribute(101, "AXTitle", sim::AxValueSpec{});
    EXPECT_EQ(copy(element.get(), "AXTitle", v), sys::kAXErrorNoValue);
}

TEST_F(SimAx, LoneSurrogatesSurviveInTitles) {
    // 0xD800 is a high surrogate with no low one after it, so the title is not valid UTF-16. A
    // conversion to UTF-8 on the way could replace or reject it, which is why the check compares
    // code units.
    sim::set_window_title(101, std::u16string{u'a', static_cast<char16_t>(0xD800), u'b'});
    auto create = simtest::symbol<sys::AXUIElementCreateWithRemoteTokenFn>("_AXUIElementCreateWithRemoteToken");
    auto element = sys::adopt(create(simtest::token(kFinder, sim::window(101)->element_id).get()));
    sys::CFRef<sys::CFTypeRef> v;
    ASSERT_EQ(copy(element.get(), "AXTitle", v), sys::kAXErrorSuccess);
    EXPECT_EQ(simtest::units(v.get()), (std::u16string{u'a', static_cast<char16_t>(0xD800), u'b'}));
}

TEST_F(SimAx, UnresponsiveApplicationTimesOutOnTheSimulatedClock) {
    sim::set_unresponsive(kFinder, true);
    auto app = sys::adopt(sys::AXUIElementCreateApplication(kFinder));
    sys::CFRef<sys::CFTypeRef> v;

    // Both readings come from the simulated clock, so the difference is the time the call charged
    // to it, not real time spent.
    auto start = sim::now();
    EXPECT_EQ(copy(app.get(), "AXWindows", v), sys::kAXErrorCannotComplete);
    auto waited = sim::now() - start;
    // Matches default_messaging_timeout in World, 6.0 seconds. The upper bound allows 100 ms on
    // top, and the shorter timeout below allows 10 ms.
    EXPECT_GE(waited, std::chrono::seconds(6));  // the system default
    EXPECT_LT(waited, std::chrono::milliseconds(6100));

    ASSERT_EQ(sys::AXUIElementSetMessagingTimeout(app.get(), 0.25f), sys::kAXErrorSuccess);
    start = sim::now();
    EXPECT_EQ(copy(app.get(), "AXWindows", v), sys::kAXErrorCannotComplete);
    waited = sim::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(260));
    // Neither failed call may leave a value behind.
    EXPECT_FALSE(v);

    sim::set_unresponsive(kFinder, false);
    EXPECT_EQ(copy(app.get(), "AXWindows", v), sys::kAXErrorSuccess);
}

TEST_F(SimAx, RaiseRaisesWithoutActivating) {
    auto create = simtest::symbol<sys::AXUIElementCreateWithRemoteTokenFn>("_AXUIElementCreateWithRemoteToken");
    auto element = sys::adopt(create(simtest::token(kFinder, sim::window(101)->element_id).get()));
    // Remembered before the action, because raising must change the stacking and Finder's focused
    // window but not the front application.
    pid_t front = sim::front_pid();
    EXPECT_EQ(sys::AXUIElementPerformAction(element.get(), str("AXRaise").get()), sys::kAXErrorSuccess);
    EXPECT_EQ(sim::windows().front().number, 101u);
    EXPECT_EQ(sim::focused_window(kFinder), 101u);
    EXPECT_EQ(sim::front_pid(), front);
    EXPECT_EQ(sys::AXUIElementPerformAction(element.get(), str("AXPress").get()), sys::kAXErrorActionUnsupported);
    sim::close_window(101);
    // The same element is used after its window closed, so the action must notice this and not
    // answer from earlier state.
    EXPECT_EQ(sys::AXUIElementPerformAction(element.get(), str("AXRaise").get()), sys::kAXErrorInvalidUIElement);
}

TEST_F(SimAx, WithoutTrustEveryCallIsRefused) {
    sim::set_accessibility(false);
    // Creating the element works without trust; the refusal comes when it is asked for something.
    auto app = sys::adopt(sys::AXUIElementCreateApplication(kFinder));
    sys::CFRef<sys::CFTypeRef> v;
    EXPECT_EQ(copy(app.get(), "AXWindows", v), sys::kAXErrorAPIDisabled);
    EXPECT_FALSE(sys::AXIsProcessTrusted());
    sys::AXObserverRef observer = nullptr;
    EXPECT_EQ(sys::AXObserverCreate(kFinder, [](sys::AXObserverRef, sys::AXUIElementRef, sys::CFStringRef, void*) {},
                                    &observer),
              sys::kAXErrorAPIDisabled);
}

TEST_F(SimAx, ObserversHearOfWindowsOnTheirRunLoop) {
    sys::AXObserverRef raw = nullptr;
    // Static because the callback is a plain function pointer and cannot capture a local. It is
    // cleared below since it keeps its contents if the test runs again in the same process.
    static std::vector<std::string> heard;
    heard.clear();
    ASSERT_EQ(sys::AXObserverCreate(
                  kFinder,
                  [](sys::AXObserverRef, sys::AXUIElementRef element, sys::CFStringRef name, void*) {
                      auto get_window = simtest::symbol<sys::AXUIElementGetWindowFn>("_AXUIElementGetWindow");
                      uint32_t n = 0;
                      get_window(element, &n);
                      std::u16string u = simtest::units(name);
                      heard.push_back(std::string(u.begin(), u.end()) + " " + std::to_string(n));
                  },
                  &raw),
              sys::kAXErrorSuccess);
    // Takes over the reference from AXObserverCreate; `raw` remains usable as long as `observer`
    // lives.
    auto observer = sys::adopt(raw);
    auto app = sys::adopt(sys::AXUIElementCreateApplication(kFinder));
    ASSERT_EQ(sys::AXObserverAddNotification(raw, app.get(), str("AXWindowCreated").get(), nullptr), sys::kAXErrorSuccess);
    // A second registration for the same notification and element is reported as an error, and the
    // single entry checked below shows that it adds no second callback.
    EXPECT_EQ(sys::AXObserverAddNotification(raw, app.get(), str("AXWindowCreated").get(), nullptr),
              sys::kAXErrorNotificationAlreadyRegistered);
    // Callbacks come through this source, so without it on the main run loop nothing would be
    // heard.
    sys::CFRunLoopAddSource(sys::CFRunLoopGetMain(), sys::AXObserverGetRunLoopSource(raw), sys::kCFRunLoopDefaultMode);

    sim::WindowSpec spec;
    spec.title = u"New";
    uint32_t n = sim::open_window(kFinder, spec);
    EXPECT_TRUE(heard.empty()) << "callbacks run on the run loop, not in the change";
    // Zero seconds makes the run loop handle what is ready and return without waiting.
    sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(heard, std::vector<std::string>{"AXWindowCreated " + std::to_string(n)});
    // Notifications registered on a window reach the observer for that window only.
    auto create = simtest::symbol<sys::AXUIElementCreateWithRemoteTokenFn>("_AXUIElementCreateWithRemoteToken");
    auto element = sys::adopt(create(simtest::token(kFinder, sim::window(n)->element_id).get()));
    ASSERT_EQ(sys::AXObserverAddNotification(raw, element.get(), str("AXTitleChanged").get(), nullptr),
              sys::kAXErrorSuccess);
    // Window 101 is renamed first, with no registration of its own. Had the observer heard it, the
    // list would hold three entries instead of the two expected below.
    sim::set_window_title(101, u"Other window");
    sim::set_window_title(n, u"Renamed");
    sim::test_host::drain_main_queue();
    EXPECT_EQ(heard.back(), "AXTitleChanged " + std::to_string(n));
    EXPECT_EQ(heard.size(), 2u);
    // The main run loop outlives the test, so the source is taken off it before the observer is
    // released.
    sys::CFRunLoopRemoveSource(sys::CFRunLoopGetMain(), sys::AXObserverGetRunLoopSource(raw), sys::kCFRunLoopDefaultMode);
}

// The prompt count rises only when both conditions hold: trusted with the option leaves it at 0,
// untrusted without options also leaves it at 0, and untrusted with the option makes it 1.
TEST_F(SimAx, TrustPromptIsShownOnlyWhenAskedAndNotTrusted) {
    const void* keys[] = {sys::kAXTrustedCheckOptionPrompt};
    const void* values[] = {sys::kCFBooleanTrue};
    auto options = sys::adopt(sys::CFDictionaryCreate(nullptr, keys, values, 1, &sys::kCFTypeDictionaryKeyCallBacks,
                                                      &sys::kCFTypeDictionaryValueCallBacks));
    EXPECT_TRUE(sys::AXIsProcessTrustedWithOptions(options.get()));
    EXPECT_EQ(sim::permissions().accessibility_prompts, 0);
    sim::set_accessibility(false);
    EXPECT_FALSE(sys::AXIsProcessTrustedWithOptions(nullptr));
    EXPECT_EQ(sim::permissions().accessibility_prompts, 0);
    EXPECT_FALSE(sys::AXIsProcessTrustedWithOptions(options.get()));
    EXPECT_EQ(sim::permissions().accessibility_prompts, 1);
}

}  // namespace
