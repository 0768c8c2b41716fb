#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <future>
#include <thread>

#include "macos_sim/control.hpp"
#include "macos_sys/host/threads.hpp"
#include "macos_sys/macos_sys.hpp"

namespace {

constexpr sys::CGEventMask kKeyMask = sys::CGEventMaskBit(sys::kCGEventKeyDown) |
                                      sys::CGEventMaskBit(sys::kCGEventKeyUp) |
                                      sys::CGEventMaskBit(sys::kCGEventFlagsChanged) |
                                      sys::CGEventMaskBit(sys::kCGEventTapDisabledByTimeout) |
                                      sys::CGEventMaskBit(sys::kCGEventTapDisabledByUserInput);

// A tap on its own thread's run loop that swallows key code 48 (Tab) and
// notes every event it sees.
struct TapThread {
    // Holds copies of the values, since the callback does not retain the event and cannot count on
    // it after returning.
    struct Seen {
        sys::CGEventType type;
        int64_t key;
        std::u16string text;
    };
    // Guards `seen` and `thread_name_seen`, which the tap thread writes while a test may be
    // reading. `stop` is atomic and needs no lock.
    std::mutex mutex;
    std::vector<Seen> seen;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::string thread_name_seen;

    // The tap takes a plain function, so the TapThread travels through the info pointer. It must
    // therefore outlive the tap, which the join in the destructor ensures.
    static sys::CGEventRef callback(sys::CGEventTapProxy, sys::CGEventType type, sys::CGEventRef event, void* info) {
        auto* self = static_cast<TapThread*>(info);
        sys::UniChar buffer[4];
        sys::UniCharCount n = 0;
        sys::CGEventKeyboardGetUnicodeString(event, 4, &n, buffer);
        std::lock_guard lock(self->mutex);
        self->thread_name_seen = sys::host::current_thread_name();
        self->seen.push_back({type, sys::CGEventGetIntegerValueField(event, sys::kCGKeyboardEventKeycode),
                              std::u16string(buffer, buffer + n)});
        // Returning null swallows the event. The test is for key-down alone, so the matching
        // key-up of key 48 still passes through to the application.
        if (type == sys::kCGEventKeyDown && sys::CGEventGetIntegerValueField(event, sys::kCGKeyboardEventKeycode) == 48) {
            return nullptr;
        }
        return event;
    }

    // Blocks until the new thread has either set up the tap or been refused one. The promise can
    // live on this stack because get() does not return before set_value. After a refusal the
    // thread ends by itself, and the destructor still joins it.
    bool start() {
        std::promise<bool> created;
        auto result = created.get_future();
        thread = sys::host::spawn_thread("korvel-gesture-tap", [this, &created] {
            auto tap = sys::CGEventTapCreate(sys::kCGHIDEventTap, sys::kCGHeadInsertEventTap, sys::kCGEventTapOptionDefault,
                                             kKeyMask, &TapThread::callback, this);
            if (!tap) {
                created.set_value(false);
                return;
            }
            auto source = sys::CFMachPortCreateRunLoopSource(nullptr, tap, 0);
            sys::CFRunLoopAddSource(sys::CFRunLoopGetCurrent(), source, sys::kCFRunLoopCommonModes);
            sys::CGEventTapEnable(tap, true);
            // Success is reported after the source is added and the tap enabled, so a key posted
            // once start() has returned finds the tap in place.
            created.set_value(true);
            while (!stop.load()) sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, 0.1, false);
            sys::CFRelease(source);
            // This runs on the tap's own thread after its loop is over, so no callback can be in
            // progress while the tap is taken down.
            sys::CFMachPortInvalidate(tap);
            sys::CFRelease(tap);
        });
        return result.get();
    }

    ~TapThread() {
        // The thread looks at this flag between run loop passes of 0.1 seconds, so the join may
        // wait for the current pass to end. Without the join, the callback could use members that
        // are already gone.
        stop.store(true);
        if (thread.joinable()) thread.join();
    }
};

TEST(EventTapThreads, TapsAreRefusedWithoutBothPermissions) {
    sim::reset();
    auto cb = [](sys::CGEventTapProxy, sys::CGEventType, sys::CGEventRef e, void*) { return e; };
    // An undecided answer counts as no permission. The two permissions are withheld one at a time,
    // and the last creation, with both granted, shows that the earlier refusals came from them and
    // not from the arguments.
    sim::set_input_monitoring(sys::kIOHIDAccessTypeUnknown);
    EXPECT_EQ(sys::CGEventTapCreate(0, 0, 0, kKeyMask, cb, nullptr), nullptr);
    sim::set_input_monitoring(sys::kIOHIDAccessTypeGranted);
    sim::set_accessibility(false);
    EXPECT_EQ(sys::CGEventTapCreate(0, 0, 0, kKeyMask, cb, nullptr), nullptr);
    sim::set_accessibility(true);
    auto tap = sys::CGEventTapCreate(0, 0, 0, kKeyMask, cb, nullptr);
    ASSERT_NE(tap, nullptr);
    sys::CFMachPortInvalidate(tap);
    sys::CFRelease(tap);
}

TEST(EventTapThreads, EventsReachTheTapInOrderAndSwallowedOnesNeverReachTheApp) {
    sim::reset();
    sim::clear_key_deliveries();
    // Held by pointer so that the tap can be taken away in the middle of the test, to see the same
    // key arrive without it.
    auto tap = std::make_unique<TapThread>();
    ASSERT_TRUE(tap->start());
    EXPECT_EQ(sim::live_event_taps(), 1);

    sim::post_flags_changed(sys::kCGEventFlagMaskCommand);
    sim::type_key(48, sys::kCGEventFlagMaskCommand);  // Tab: swallowed down, passed up
    sim::type_key(0, sys::kCGEventFlagMaskShift);     // "A"
    sim::post_key(0, sys::kCGEventFlagMaskAlternate, true);  // Option-a: "å"
    sim::post_flags_changed(0);

    {
        std::lock_guard lock(tap->mutex);
        // One flags change, two events each for Tab and "A", one Option-a down and a last flags
        // change make seven. That puts the "A" down at index 3 and the Option-a down at index 5.
        // Nothing waits before this check, so posting must have gone through the tap by the time
        // it returns.
        ASSERT_EQ(tap->seen.size(), 7u);
        EXPECT_EQ(tap->seen[0].type, sys::kCGEventFlagsChanged);
        EXPECT_EQ(tap->seen[1].type, sys::kCGEventKeyDown);
        EXPECT_EQ(tap->seen[1].key, 48);
        EXPECT_EQ(tap->seen[1].text, u"\t");
        EXPECT_EQ(tap->seen[2].type, sys::kCGEventKeyUp);
        EXPECT_EQ(tap->seen[3].text, u"A");
        EXPECT_EQ(tap->seen[5].text, u"\u00E5");
        EXPECT_EQ(tap->thread_name_seen, "korvel-gesture-tap");
    }
    auto deliveries = sim::key_deliveries();
    ASSERT_EQ(deliveries.size(), 7u);
    EXPECT_TRUE(deliveries[1].swallowed);
    // A swallowed event keeps its entry in the list with 0 as its receiver, so the indexes here
    // match those of `seen`.
    EXPECT_EQ(deliveries[1].delivered_to, 0);
    EXPECT_FALSE(deliveries[2].swallowed);
    EXPECT_EQ(deliveries[2].delivered_to, sim::front_pid());
    EXPECT_EQ(deliveries[3].delivered_to, sim::front_pid());
    // Passing 0 asks about the calling thread, the one that posted, so a raised scheduling policy
    // must have been put back.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "a poster runs ahead only while it delivers";
    // Each stage of a delivery is stamped in order on the real-time clock.
    for (const auto& d : deliveries) {
        EXPECT_GE(d.tap_ns, d.wall_ns);
        EXPECT_GE(d.done_ns, d.tap_ns);
    }

    tap.reset();
    EXPECT_EQ(sim::live_event_taps(), 0);
    sim::clear_key_deliveries();
    sim::type_key(48);
    EXPECT_FALSE(sim::key_deliveries().at(0).swallowed) << "without a tap, keys reach the app";
    EXPECT_EQ(sim::key_deliveries().at(0).tap_ns, 0) << "no tap took it up";
    EXPECT_GE(sim::key_deliveries().at(0).done_ns, sim::key_deliveries().at(0).wall_ns);
}

TEST(EventTapThreads, DisabledTapsAreToldAndHearNothingMore) {
    sim::reset();
    auto tap = std::make_unique<TapThread>();
    ASSERT_TRUE(tap->start());
    sim::disable_taps_by_user_input();
    // The notice arrives on the tap's thread, so the test polls for up to about two seconds.
    // Waiting before typing also keeps the notice and the key from racing each other.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lock(tap->mutex);
            if (!tap->seen.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sim::type_key(48);
    std::lock_guard lock(tap->mutex);
    // The one entry is the notice itself. Had the tap still been listening, the Tab would have
    // made a second entry and been swallowed.
    ASSERT_EQ(tap->seen.size(), 1u);
    EXPECT_EQ(tap->seen[0].type, sys::kCGEventTapDisabledByUserInput);
    EXPECT_FALSE(sim::key_deliveries().back().swallowed);
}

TEST(SimKeyboard, LayoutAndOverrides) {
    sim::reset();
    // Builds a key-down, reads its text and releases it without posting, so neither permissions
    // nor taps play a part.
    auto text = [](sys::CGKeyCode key, sys::CGEventFlags flags) {
        auto e = sys::CGEventCreateKeyboardEvent(nullptr, key, true);
        sys::CGEventSetFlags(e, flags);
        sys::UniChar buffer[4];
        sys::UniCharCount n = 0;
        sys::CGEventKeyboardGetUnicodeString(e, 4, &n, buffer);
        sys::CFRelease(e);
        return std::u16string(buffer, buffer + n);
    };
    EXPECT_EQ(text(0, 0), u"a");
    EXPECT_EQ(text(19, sys::kCGEventFlagMaskShift), u"@");
    // Control keeps the low five bits of the letter: "a" is 0x61, which gives 0x01.
    EXPECT_EQ(text(0, sys::kCGEventFlagMaskControl), u"\x01");
    EXPECT_EQ(text(53, 0), u"\x1b");
    EXPECT_EQ(text(126, 0), u"\uF700");
    EXPECT_EQ(text(122, 0), u"\x10");  // F1
    EXPECT_EQ(text(56, 0), u"");       // Shift alone types nothing
    // The override gives the plain and the shifted text separately, and Shift has to pick the
    // second.
    sim::set_key_characters(0, u"q", u"Q");
    EXPECT_EQ(text(0, sys::kCGEventFlagMaskShift), u"Q");
}

}  // namespace
