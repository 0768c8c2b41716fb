/*
 * Drives the private window-server functions and the public capture calls against the default
 * scene. Private functions are reached by name through symbol<>, as a client would reach them, and
 * the results are compared with fixed window, Space and process numbers or with what the sim::
 * side reports. State changes are checked in both directions: a private call must show in sim::,
 * and a sim:: change must show in the next private call. References from functions that create or
 * copy are adopted; values taken out of arrays and dictionaries are borrowed from their container.
 */
#include <gtest/gtest.h>

#include "macos_sim/control.hpp"
#include "macos_sys/macos_sys.hpp"
#include "test_util.hpp"

namespace {

using simtest::symbol;

// Every element must be a CFNumber, since the cast isn't checked. The order of the array is kept,
// so callers can compare front-to-back order too.
std::vector<int64_t> numbers(sys::CFArrayRef array) {
    std::vector<int64_t> out;
    for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(array); ++i) {
        int64_t v = 0;
        sys::CFNumberGetValue(static_cast<sys::CFNumberRef>(sys::CFArrayGetValueAtIndex(array, i)),
                              sys::kCFNumberSInt64Type, &v);
        out.push_back(v);
    }
    return out;
}

// The owned references keep the numbers alive until the array exists. The type callbacks make the
// array retain each element, so the local references can go when the function returns.
sys::CFRef<sys::CFArrayRef> number_array(std::vector<int64_t> values) {
    std::vector<sys::CFRef<sys::CFNumberRef>> owned;
    std::vector<const void*> raw;
    for (int64_t v : values) {
        owned.push_back(sys::adopt(sys::CFNumberCreate(nullptr, sys::kCFNumberSInt64Type, &v)));
        raw.push_back(owned.back().get());
    }
    return sys::adopt(sys::CFArrayCreate(nullptr, raw.data(), static_cast<sys::CFIndex>(raw.size()),
                                         &sys::kCFTypeArrayCallBacks));
}

// The connection id is a member initialiser, so it is fetched before SetUp resets the scene and
// stays in use afterwards.
class SimWindowServer : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    sys::CGSConnectionID cid = symbol<sys::CGSMainConnectionIDFn>("CGSMainConnectionID")();
};

TEST_F(SimWindowServer, ManagedDisplaySpacesHaveTheShapeOfTheRealOnes) {
    auto copy = symbol<sys::CGSCopyManagedDisplaySpacesFn>("CGSCopyManagedDisplaySpaces");
    auto displays = sys::adopt(copy(cid));
    ASSERT_EQ(sys::CFArrayGetCount(displays.get()), 2);
    auto first = static_cast<sys::CFDictionaryRef>(sys::CFArrayGetValueAtIndex(displays.get(), 0));
    // Borrowed from the dictionary and therefore not adopted; it is valid only while the displays
    // array lives.
    auto id = sys::CFDictionaryGetValue(first, simtest::str("Display Identifier").get());
    EXPECT_EQ(simtest::units(id), u"37D8832A-2D66-02CA-B9F7-8F30A301B230");
    auto spaces = static_cast<sys::CFArrayRef>(sys::CFDictionaryGetValue(first, simtest::str("Spaces").get()));
    std::vector<int64_t> ids;
    for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(spaces); ++i) {
        auto space = static_cast<sys::CFDictionaryRef>(sys::CFArrayGetValueAtIndex(spaces, i));
        int64_t v = 0;
        sys::CFNumberGetValue(static_cast<sys::CFNumberRef>(sys::CFDictionaryGetValue(space, simtest::str("id64").get())),
                              sys::kCFNumberSInt64Type, &v);
        ids.push_back(v);
    }
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 3, 4, 7}));

    auto type = symbol<sys::CGSSpaceGetTypeFn>("CGSSpaceGetType");
    EXPECT_EQ(type(cid, 1), 0);
    EXPECT_EQ(type(cid, 7), 4);

    // The current-Space functions name a display by its UUID as text, so the main display's
    // numeric id is converted first.
    auto uuid = sys::adopt(sys::CGDisplayCreateUUIDFromDisplayID(sys::CGMainDisplayID()));
    auto uuid_text = sys::adopt(sys::CFUUIDCreateString(nullptr, uuid.get()));
    auto current = symbol<sys::CGSManagedDisplayGetCurrentSpaceFn>("CGSManagedDisplayGetCurrentSpace");
    EXPECT_EQ(current(cid, uuid_text.get()), 1u);
    // Switches from Space 1 to 4. Both the private getter and sim::current_space() must then
    // answer 4, which shows that they share one state.
    symbol<sys::CGSManagedDisplaySetCurrentSpaceFn>("CGSManagedDisplaySetCurrentSpace")(cid, uuid_text.get(), 4);
    EXPECT_EQ(current(cid, uuid_text.get()), 4u);
    EXPECT_EQ(sim::current_space(), 4u);
}

TEST_F(SimWindowServer, SpaceMembershipOfWindows) {
    auto windows_of = symbol<sys::CGSCopyWindowsWithOptionsAndTagsFn>("CGSCopyWindowsWithOptionsAndTags");
    // The tag masks are passed by address; both are zero here.
    uint64_t set = 0, clear = 0;
    auto on_4 = sys::adopt(windows_of(cid, 0, number_array({4}).get(), 0, &set, &clear));
    // Windows of Space 4 front to back, plus the Dock that is on every Space.
    EXPECT_EQ(numbers(on_4.get()), (std::vector<int64_t>{20, 123, 142, 172, 162, 191}));

    auto spaces_for = symbol<sys::CGSCopySpacesForWindowsFn>("CGSCopySpacesForWindows");
    EXPECT_EQ(numbers(sys::adopt(spaces_for(cid, 7, number_array({102}).get())).get()), std::vector<int64_t>{3});
    // Moving replaces the membership rather than adding to it: window 102 goes from {3} to {4},
    // not {3, 4}.
    sim::move_window_to_space(102, 4);
    EXPECT_EQ(numbers(sys::adopt(spaces_for(cid, 7, number_array({102}).get())).get()), std::vector<int64_t>{4});
    // Window 20 is on every Space, so the answer also includes Space 12, which the main display's
    // list 1, 3, 4, 7 lacks.
    EXPECT_EQ(numbers(sys::adopt(spaces_for(cid, 7, number_array({20}).get())).get()),
              (std::vector<int64_t>{1, 3, 4, 7, 12}));
}

TEST_F(SimWindowServer, WindowQueryIteratesTheGivenWindows) {
    // 99999 matches no window. It is dropped without an error, so the iterator yields 202, then
    // 20, in the order given, and then ends.
    auto query = sys::adopt(symbol<sys::SLSWindowQueryWindowsFn>("SLSWindowQueryWindows")(
        cid, number_array({202, 99999, 20}).get(), 3));
    ASSERT_TRUE(query);
    auto it = sys::adopt(symbol<sys::SLSWindowQueryResultCopyWindowsFn>("SLSWindowQueryResultCopyWindows")(query.get()));
    auto advance = symbol<sys::SLSWindowIteratorAdvanceFn>("SLSWindowIteratorAdvance");
    auto id = symbol<sys::SLSWindowIteratorGetWindowIDFn>("SLSWindowIteratorGetWindowID");
    auto level = symbol<sys::SLSWindowIteratorGetLevelFn>("SLSWindowIteratorGetLevel");
    auto pid = symbol<sys::SLSWindowIteratorGetPIDFn>("SLSWindowIteratorGetPID");
    auto title = symbol<sys::SLSWindowIteratorCopyTitleFn>("SLSWindowIteratorCopyTitle");
    auto bounds = symbol<sys::SLSWindowIteratorGetBoundsFn>("SLSWindowIteratorGetBounds");
    // The iterator starts before the first window, so one advance is needed before any getter is
    // used.
    ASSERT_TRUE(advance(it.get()));
    EXPECT_EQ(id(it.get()), 202u);
    EXPECT_EQ(pid(it.get()), 507);
    EXPECT_EQ(level(it.get()), 0);
    // The title is two spaces and must come back untrimmed, distinct from an empty one.
    EXPECT_EQ(simtest::units(sys::adopt(title(it.get())).get()), u"  ");
    EXPECT_EQ(bounds(it.get()).size.width, 700);
    ASSERT_TRUE(advance(it.get()));
    EXPECT_EQ(id(it.get()), 20u);
    EXPECT_EQ(level(it.get()), 20);
    EXPECT_FALSE(advance(it.get()));
    // Advancing past the end again keeps returning false rather than starting over.
    EXPECT_FALSE(advance(it.get()));
}

TEST_F(SimWindowServer, NullResultsAndHiddenFunctions) {
    // The function can still be looked up but returns null, which is a different failure from the
    // hidden symbol further down. Clearing the flag restores real results.
    sim::set_null_result("CGSCopyManagedDisplaySpaces", true);
    EXPECT_EQ(symbol<sys::CGSCopyManagedDisplaySpacesFn>("CGSCopyManagedDisplaySpaces")(cid), nullptr);
    sim::set_null_result("CGSCopyManagedDisplaySpaces", false);
    EXPECT_NE(sys::adopt(symbol<sys::CGSCopyManagedDisplaySpacesFn>("CGSCopyManagedDisplaySpaces")(cid)).get(), nullptr);

    EXPECT_NE(sys::lookup_symbol("SLSWindowIteratorGetBounds"), nullptr);
    sim::hide_symbol("SLSWindowIteratorGetBounds");
    EXPECT_EQ(sys::lookup_symbol("SLSWindowIteratorGetBounds"), nullptr);
    // One lookup succeeded before the hiding and one failed after it; both are counted.
    EXPECT_EQ(sim::symbol_lookups("SLSWindowIteratorGetBounds"), 2u);
    EXPECT_EQ(sys::lookup_symbol("NoSuchPrivateFunction"), nullptr);
}

TEST_F(SimWindowServer, FrontProcessAndEventRecordsFocusAcrossSpaces) {
    // Filled with sevens so the checks below prove that a successful lookup writes both halves. An
    // unknown pid gives -600, the system's "process not found" code.
    sys::ProcessSerialNumber psn{7, 7};
    EXPECT_EQ(symbol<sys::GetProcessForPIDFn>("GetProcessForPID")(99999, &psn), -600);
    ASSERT_EQ(symbol<sys::GetProcessForPIDFn>("GetProcessForPID")(412, &psn), 0);
    EXPECT_EQ(psn.highLongOfPSN, 0u);
    EXPECT_EQ(psn.lowLongOfPSN, 412u);

    // Safari's window 112 is on Space 3.
    auto set_front = symbol<sys::SLPSSetFrontProcessWithOptionsFn>("_SLPSSetFrontProcessWithOptions");
    // One call does three things: it switches from Space 1 to the window's Space, brings the
    // process to the front and focuses the window.
    EXPECT_EQ(set_front(&psn, 112, 0x200), 0);
    EXPECT_EQ(sim::current_space(), 3u);
    EXPECT_EQ(sim::front_pid(), 412);
    EXPECT_EQ(sim::focused_window(412), 112u);
    EXPECT_EQ(sim::front_pid_of_space(1), 412) << "the Space left behind takes the process as its front one";

    // The window number starts at 0x3C. Since 111 fits in one byte, the zeros that follow already
    // complete it; a number above 255 would need the next byte as well.
    uint8_t record[256] = {};
    record[0x04] = 0xF8;
    record[0x08] = 2;
    record[0x3C] = 111;  // window 111, little-endian
    ASSERT_EQ(symbol<sys::SLPSPostEventRecordToFn>("SLPSPostEventRecordTo")(&psn, record), 0);
    // The record is kept with its receiving pid and its bytes, and it also takes effect: the focus
    // moves from 112 to 111.
    auto records = sim::posted_event_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pid, 412);
    EXPECT_EQ(records[0].bytes[0x3C], 111);
    EXPECT_EQ(sim::focused_window(412), 111u);

    // Replaces the front process of Space 1 alone, from 412 to 401, by naming the Space instead of
    // a window.
    auto set_space_front = symbol<sys::SLSSpaceSetFrontPSNFn>("SLSSpaceSetFrontPSN");
    sys::ProcessSerialNumber finder{0, 401};
    EXPECT_EQ(set_space_front(cid, 1, finder), 0);
    EXPECT_EQ(sim::front_pid_of_space(1), 401);
}

TEST_F(SimWindowServer, WindowListAndCaptures) {
    // This option lists every window, including minimized ones and those on other Spaces, so the
    // count must equal the scene's.
    auto list = sys::adopt(sys::CGWindowListCopyWindowInfo(sys::kCGWindowListOptionAll, sys::kCGNullWindowID));
    EXPECT_EQ(static_cast<size_t>(sys::CFArrayGetCount(list.get())), sim::windows().size());
    bool dock = false;
    for (sys::CFIndex i = 0; i < sys::CFArrayGetCount(list.get()); ++i) {
        auto d = static_cast<sys::CFDictionaryRef>(sys::CFArrayGetValueAtIndex(list.get(), i));
        auto owner = sys::CFDictionaryGetValue(d, sys::kCGWindowOwnerName);
        int32_t layer = 0;
        sys::CFNumberGetValue(static_cast<sys::CFNumberRef>(sys::CFDictionaryGetValue(d, sys::kCGWindowLayer)),
                              sys::kCFNumberSInt32Type, &layer);
        // The owner is tested for null before its text is read, because a dictionary lookup gives
        // null for an absent key.
        if (owner && simtest::units(owner) == u"Dock" && layer == 20) dock = true;
    }
    EXPECT_TRUE(dock);

    // A null rectangle asks for the window's own bounds, so the image size follows from window 101
    // and the resolution option.
    auto image = sys::adopt(sys::CGWindowListCreateImage(sys::CGRectNull, sys::kCGWindowListOptionIncludingWindow, 101,
                                                         sys::kCGWindowImageBoundsIgnoreFraming |
                                                             sys::kCGWindowImageBestResolution));
    ASSERT_TRUE(image);
    EXPECT_EQ(sys::CGImageGetWidth(image.get()), 1840u);  // 920 points at scale 2
    auto nominal = sys::adopt(sys::CGWindowListCreateImage(sys::CGRectNull, sys::kCGWindowListOptionIncludingWindow, 101,
                                                           sys::kCGWindowImageNominalResolution));
    EXPECT_EQ(sys::CGImageGetWidth(nominal.get()), 920u);
    {
        // Declared first in the block and so destroyed last: anything autoreleased by the calls
        // below lives until the block ends.
        sys::AutoreleasePool pool;
        auto data = sys::adopt(sys::CGDataProviderCopyData(sys::CGImageGetDataProvider(nominal.get())));
        // Window 101 is 920 by 560 points. At one pixel per point and four bytes per pixel that
        // makes 2,060,800 bytes, with no padding at the row ends.
        EXPECT_EQ(sys::CFDataGetLength(data.get()), 920 * 560 * 4);
        // The image itself is still created; only copying its pixels fails, so a caller has to
        // check both steps.
        sim::set_image_unreadable(101, true);
        auto unreadable = sys::adopt(sys::CGWindowListCreateImage(sys::CGRectNull, sys::kCGWindowListOptionIncludingWindow,
                                                                  101, sys::kCGWindowImageNominalResolution));
        EXPECT_FALSE(sys::CGDataProviderCopyData(sys::CGImageGetDataProvider(unreadable.get())));
    }
    // Window 101 was captured above, so the missing permission alone makes this capture null.
    // There is nothing to release, which is why the result isn't adopted.
    sim::set_screen_recording(false);
    EXPECT_FALSE(sys::CGWindowListCreateImage(sys::CGRectNull, sys::kCGWindowListOptionIncludingWindow, 101, 0));
    EXPECT_FALSE(sys::CGWindowListCreateImage(sys::CGRectNull, sys::kCGWindowListOptionIncludingWindow, 99999, 0));
}

TEST_F(SimWindowServer, ScalingThroughABitmapContext) {
    auto image = sys::adopt(sys::CGWindowListCreateImage(sys::CGRectNull, sys::kCGWindowListOptionIncludingWindow, 101,
                                                         sys::kCGWindowImageNominalResolution));
    auto space = sys::CGColorSpaceCreateDeviceRGB();
    // With a null buffer the context allocates its own memory, and zero bytes per row lets it
    // choose the row length. 92 by 56 is a tenth of the window each way, so the proportions are
    // kept.
    auto context = sys::CGBitmapContextCreate(nullptr, 92, 56, 8, 0, space, sys::kCGImageAlphaPremultipliedLast);
    ASSERT_TRUE(context);
    sys::CGContextDrawImage(context, sys::CGRect{{0, 0}, {92, 56}}, image.get());
    auto scaled = sys::adopt(sys::CGBitmapContextCreateImage(context));
    // The image holds its own copy of the drawing, so the context and colour space can be released
    // before the pixels are read.
    sys::CGContextRelease(context);
    sys::CGColorSpaceRelease(space);
    EXPECT_EQ(sys::CGImageGetWidth(scaled.get()), 92u);
    EXPECT_EQ(sys::CGImageGetHeight(scaled.get()), 56u);
    sys::AutoreleasePool pool;
    auto pixels = sys::adopt(sys::CGDataProviderCopyData(sys::CGImageGetDataProvider(scaled.get())));
    ASSERT_EQ(sys::CFDataGetLength(pixels.get()), 92 * 56 * 4);
    // Alpha comes last in each four-byte pixel, so index 3 is the alpha of the first pixel.
    EXPECT_EQ(sys::CFDataGetBytePtr(pixels.get())[3], 0xFF) << "drawn, opaque";
}

}  // namespace
