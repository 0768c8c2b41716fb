/*
 * Drives a GestureListener with key events posted into a simulated macOS and checks two results:
 * which gestures reach the callback and which events are swallowed. The fixture resets the
 * simulation, then each test posts modifier changes and key presses. The listener's callback fills
 * a Recorder from the tap thread, while the simulation keeps a delivery record that swallowed()
 * reads and clears. Most tests read both right after posting, which relies on a post returning
 * once the tap has handled the event. Start failures, teardown and a disabled tap are checked
 * through object counts, live tap counts and captured standard error.
 */
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sys/host/threads.hpp"
#include "platform_macos/gesture.hpp"

#include "gesture_test_keys.hpp"

namespace platform_macos::gesture {
namespace {

using namespace testkeys;

// Standard error goes to a file while the capture lives.
class StderrCapture {
public:
    StderrCapture() {
        // A writable array, because mkstemp replaces the X characters in place with the name it
        // picked.
        char name[] = "/tmp/korvel-gesture-stderr-XXXXXX";
        fd_ = ::mkstemp(name);
        path_ = name;
        // Flushed before the switch, so text already buffered still goes to the real standard
        // error. The duplicate taken next is what lets the destructor put it back.
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(fd_, 2);
    }
    // The flush must come before the descriptor is restored, or buffered text would miss the file.
    // The file is deleted here, so text() has to be called while the capture is alive.
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(fd_);
        std::remove(path_.c_str());
    }
    // Opens the file anew by path, so reading does not move the write position of the redirected
    // descriptor and can be repeated during the capture.
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    int fd_ = -1;
    int saved_ = -1;
    std::string path_;
};

// Waits for something the tap thread does on its own (after a notification that no
// poster waits for); bounded so that a broken tap fails instead of hanging.
template <class Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The predicate runs at least once and possibly many times, so it must tolerate being
    // repeated.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Written by the tap thread and read by the test thread, hence the mutex. The three vectors grow
// together, one entry per gesture, but take() empties only the events; thread names and policies
// pile up for the whole test.
struct Recorder {
    std::mutex mutex;
    std::vector<GestureEvent> events;
    std::vector<std::string> threads;
    std::vector<int> policies;

    // The returned callback holds a pointer to this recorder, so the recorder must outlive the
    // listener that calls it.
    GestureCallback callback() {
        return [this](const GestureEvent& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
            threads.push_back(sys::host::current_thread_name());
            // Zero means the calling thread, so this samples the policy of whichever thread
            // delivers the gesture.
            policies.push_back(sched_getscheduler(0));
        };
    }
    std::vector<GestureEvent> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

GestureConfig lanes_config() {
    GestureConfig c;
    // One lane binding: kOpt with kKey1 jumps to the app row.
    c.lanes = {{kOpt, kKey1, LaneTarget::AppRow}};
    return c;
}

class GestureTapThreads : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::clear_key_deliveries();
    }

    // A failed start is recorded without stopping the test, so callers must assert on the returned
    // optional before using it.
    std::optional<GestureListener> start(GestureConfig config = lanes_config()) {
        auto result = GestureListener::start(std::move(config), recorder.callback());
        if (auto* listener = std::get_if<GestureListener>(&result)) return std::move(*listener);
        ADD_FAILURE() << "start failed: " << std::get<error::PlatformError>(result).to_string();
        return std::nullopt;
    }

    // Whether each posted event was swallowed, in order; clears the record.
    static std::vector<bool> swallowed() {
        std::vector<bool> out;
        for (const auto& d : sim::key_deliveries()) {
            out.push_back(d.swallowed);
            // A swallowed event must have reached no process (pid 0), and one let through must
            // have reached the front process.
            EXPECT_EQ(d.delivered_to, d.swallowed ? 0 : sim::front_pid());
        }
        sim::clear_key_deliveries();
        return out;
    }

    // A fixture member, so it outlives the listeners that tests hold as locals.
    Recorder recorder;
};

TEST_F(GestureTapThreads, ReportsGesturesAndSwallowsOnlyWhatItActsOn) {
    auto listener = start();
    ASSERT_TRUE(listener);
    EXPECT_EQ(sim::live_event_taps(), 1);

    sim::post_flags_changed(kCmd);
    // The first Tab yields two gestures, Started and Next; the autorepeat after it adds just one
    // more Next.
    sim::post_key(kKeyTab, kCmd, true);
    sim::post_key(kKeyTab, kCmd, true, /*autorepeat=*/true);
    sim::post_key(kKeyRight, kCmd, true);  // trigger still down: the app gets it
    sim::post_key(kKeyTab, kCmd, false);
    // The same key as two posts earlier, but Tab is now up, so it is swallowed and becomes
    // NextIncludingPinned.
    sim::post_key(kKeyRight, kCmd, true);
    sim::post_key(kKeyRight, kCmd, false);
    sim::post_key(kKey1, kCmd | kOpt, true);
    sim::post_key(kKey1, kCmd | kOpt, false);
    sim::post_flags_changed(0);
    sim::type_key(kKeyA);  // idle again: typing reaches the app

    EXPECT_EQ(recorder.take(), (std::vector<GestureEvent>{ev(K::Started), ev(K::Next), ev(K::Next),
                                                          ev(K::NextIncludingPinned),
                                                          GestureEvent::jump_to_lane(LaneTarget::AppRow),
                                                          ev(K::Released)}));
    // One entry per posted event, with type_key counting as two, down and up. Key releases pass
    // through even when their press was swallowed: the Tab press is true and its release false.
    EXPECT_EQ(swallowed(), (std::vector<bool>{false, true, true, false, false, true, false, true, false, false,
                                              false, false}));
    // Declared after the listener, so the lock is released before the listener is torn down.
    std::lock_guard lock(recorder.mutex);
    for (const auto& name : recorder.threads) EXPECT_EQ(name, "korvel-gesture-tap");
    // Where the system allows it, the tap runs ahead of ordinary work.
    bool allowed = false;
    // Tried on a throwaway thread, so the test's own thread keeps its scheduling policy. The
    // result tells which policy the tap thread should have obtained on this machine.
    std::thread([&] { allowed = sys::host::make_current_thread_interactive(); }).join();
    const int expected = allowed ? SCHED_FIFO | SCHED_RESET_ON_FORK : SCHED_OTHER;
    for (const int policy : recorder.policies) EXPECT_EQ(policy, expected);
}

// The receiver of the gestures hears when a shortcut's modifiers go down and
// up, to get ready for the key that may follow; never within a session, whose
// release it hears as the gesture.
TEST_F(GestureTapThreads, TheModifiersOfAShortcutAreReportedOnlyOutsideASessionAndAWarmTapStillStops) {
    // These are captured by reference in on_modifiers, so they are declared before the listener
    // and outlive it.
    std::mutex mutex;
    std::vector<bool> held;
    GestureConfig config = lanes_config();
    config.on_modifiers = [&](bool h) {
        std::lock_guard lock(mutex);
        held.push_back(h);
    };
    // Polling for events while the modifiers are held changes nothing of
    // what the tap does, and the tap still stops.
    config.keep_warm = std::chrono::hours(1);
    // An hour is far longer than the test runs, so the listener's teardown cannot depend on the
    // warm period running out.
    auto listener = start(std::move(config));
    ASSERT_TRUE(listener);

    sim::post_flags_changed(kCmd);
    sim::post_flags_changed(0);
    sim::post_flags_changed(kOpt);          // a lane's modifier
    sim::post_flags_changed(kOpt | kCmd);   // still held: nothing new
    sim::post_flags_changed(0);
    sim::post_flags_changed(kShift);        // no shortcut's modifier
    sim::post_flags_changed(0);
    sim::post_flags_changed(kCmd);
    sim::post_key(kKeyTab, kCmd, true);     // a session opens
    sim::post_key(kKeyTab, kCmd, false);
    sim::post_flags_changed(0);             // and ends with the release

    EXPECT_EQ(recorder.take(), (std::vector<GestureEvent>{ev(K::Started), ev(K::Next), ev(K::Released)}));
    std::lock_guard lock(mutex);
    // Cmd down and up give true, false; Option down and up give true, false; the last Cmd gives
    // true. Its release ends the session and shows up as Released instead of a second false.
    EXPECT_EQ(held, (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(GestureTapThreads, SearchTypesThroughTheKeyboardLayout) {
    auto listener = start();
    ASSERT_TRUE(listener);
    // Characters outside ASCII, plain and shifted, so a fixed table of key letters could not
    // produce the expected result.
    sim::set_key_characters(kKeyE, u"\u00e9", u"\u00c9");

    sim::post_flags_changed(kCmd);
    sim::type_key(kKeyTab, kCmd);
    sim::type_key(kKeyA, kCmd | kOpt);  // Option types the plain letter, not the composed one
    sim::post_flags_changed(0);         // a search outlives the modifiers
    sim::type_key(kKeyE, kFlagShift);
    sim::type_key(kKey1, kOpt);         // a lane shortcut types like any key
    sim::type_key(kKeyF5);              // no character: swallowed silently
    // Return ends the search: it is swallowed itself and reported as Released, so the letter typed
    // after it reaches the app.
    sim::type_key(kKeyReturn);
    sim::type_key(kKeyA);

    EXPECT_EQ(recorder.take(), (std::vector<GestureEvent>{ev(K::Started), ev(K::Next),
                                                          GestureEvent::search_input(U'a'),
                                                          GestureEvent::search_input(U'\u00c9'),
                                                          GestureEvent::search_input(U'1'),
                                                          ev(K::Released)}));
    EXPECT_EQ(swallowed(), (std::vector<bool>{false, true, false, true, false, false, true, false, true, false,
                                              true, false, true, false, false, false}));
}

// A session closed by a click in the overlay while a search was being typed.
TEST_F(GestureTapThreads, SessionEndedElsewhereStopsTheSwallowing) {
    auto listener = start();
    ASSERT_TRUE(listener);
    sim::post_flags_changed(kCmd);
    sim::type_key(kKeyTab, kCmd);
    sim::type_key(kKeyA, kCmd);
    sim::post_flags_changed(0);
    // Started, Next and the search letter; releasing Cmd added no Released because the search
    // keeps the session open.
    ASSERT_EQ(recorder.take().size(), 3u);
    sim::clear_key_deliveries();

    // Ending the session from outside reports no gesture of its own. All six events that follow,
    // three presses and three releases, pass through, including Return and Escape.
    listener->session_ended();
    sim::type_key(kKeyA);
    sim::type_key(kKeyReturn);
    sim::type_key(kKeyEscape);
    EXPECT_EQ(recorder.take(), std::vector<GestureEvent>{});
    EXPECT_EQ(swallowed(), std::vector<bool>(6, false));

    sim::post_flags_changed(kCmd);
    sim::type_key(kKeyTab, kCmd);
    EXPECT_EQ(recorder.take(), (std::vector<GestureEvent>{ev(K::Started), ev(K::Next)}));
}

TEST_F(GestureTapThreads, SessionEndedWhileModifierHeldLetsTheShortcutOpenAgain) {
    auto listener = start();
    ASSERT_TRUE(listener);
    sim::post_flags_changed(kCmd);
    sim::type_key(kKeyTab, kCmd);
    listener->session_ended();
    // Cmd has been down throughout, yet this Tab opens a new session: Started comes again before
    // Next.
    sim::type_key(kKeyTab, kCmd);
    sim::post_flags_changed(0);
    EXPECT_EQ(recorder.take(), (std::vector<GestureEvent>{ev(K::Started), ev(K::Next), ev(K::Started),
                                                          ev(K::Next), ev(K::Released)}));
}

TEST_F(GestureTapThreads, NoLaneBindingsRunsWithTheMainShortcutAlone) {
    auto listener = start(GestureConfig{});
    ASSERT_TRUE(listener);
    sim::post_flags_changed(kOpt);
    sim::type_key(kKey1, kOpt);
    sim::post_flags_changed(kCmd);
    // Shift reverses the direction, so the session opens with Prev. The earlier Option press with
    // kKey1 gives nothing, since no lane is bound.
    sim::type_key(kKeyTab, kCmd | kFlagShift);
    sim::post_flags_changed(0);
    EXPECT_EQ(recorder.take(), (std::vector<GestureEvent>{ev(K::Started), ev(K::Prev), ev(K::Released)}));
}

struct DeniedRow {
    const char* name;
    bool accessibility;
    sys::IOHIDAccessType input_monitoring;
};

// Each row lacks exactly one permission, and an undecided one is refused just like a denied one.
// The error must leave no tap or object behind, and the shortcut must reach the app untouched.
TEST_F(GestureTapThreads, RefusedWithoutPermissions) {
    const DeniedRow rows[] = {
        {"no accessibility", false, sys::kIOHIDAccessTypeGranted},
        {"input monitoring denied", true, sys::kIOHIDAccessTypeDenied},
        {"input monitoring undecided", true, sys::kIOHIDAccessTypeUnknown},
    };
    for (const auto& row : rows) {
        sim::reset();
        sim::set_accessibility(row.accessibility);
        sim::set_input_monitoring(row.input_monitoring);
        // Counted after the row's setup, so the later comparison covers just what the failed start
        // created.
        const auto live_before = sim::object_stats().live;
        auto result = GestureListener::start(lanes_config(), recorder.callback());
        ASSERT_TRUE(std::holds_alternative<error::PlatformError>(result)) << row.name;
        EXPECT_EQ(std::get<error::PlatformError>(result), error::PlatformError::event_tap_failed()) << row.name;
        EXPECT_EQ(std::get<error::PlatformError>(result).to_string(),
                  "failed to create the CGEventTap (missing Accessibility/Input Monitoring permission?)");
        EXPECT_EQ(sim::live_event_taps(), 0) << row.name;
        EXPECT_EQ(sim::object_stats().live, live_before) << row.name;
        sim::clear_key_deliveries();
        sim::post_flags_changed(kCmd);
        sim::type_key(kKeyTab, kCmd);
        EXPECT_EQ(swallowed(), std::vector<bool>(3, false)) << row.name;
    }
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(GestureTapThreads, NoRunLoopSourceFailsAndReleasesTheTap) {
    const auto live_before = sim::object_stats().live;
    // The run loop source is made from the tap's port, so the tap already exists when this step
    // fails and has to be undone. The double release count catches cleaning it up twice.
    sim::set_null_result("CFMachPortCreateRunLoopSource", true);
    auto result = GestureListener::start(lanes_config(), recorder.callback());
    ASSERT_TRUE(std::holds_alternative<error::PlatformError>(result));
    EXPECT_EQ(std::get<error::PlatformError>(result), error::PlatformError::event_tap_failed());
    EXPECT_EQ(sim::live_event_taps(), 0);
    EXPECT_EQ(sim::object_stats().live, live_before);
    EXPECT_EQ(sim::object_stats().double_releases, 0);
    sim::post_flags_changed(kCmd);
    sim::type_key(kKeyTab, kCmd);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(GestureTapThreads, DroppingReleasesTheTapAndItsObjects) {
    const auto live_before = sim::object_stats().live;
    {
        auto listener = start();
        ASSERT_TRUE(listener);
        GestureListener moved = std::move(*listener);  // the moved-from handle owns nothing
        // Destroys the moved-from handle while its successor lives; the tap must survive this and
        // go away with the successor at the end of the block.
        listener.reset();
        EXPECT_EQ(sim::live_event_taps(), 1);
        sim::post_flags_changed(kCmd);
        // The session is still open when the listener is dropped, as Cmd is not released.
        sim::type_key(kKeyTab, kCmd);
    }
    EXPECT_EQ(sim::live_event_taps(), 0);
    EXPECT_EQ(sim::object_stats().live, live_before);
    EXPECT_EQ(sim::object_stats().double_releases, 0);
    sim::clear_key_deliveries();
    sim::type_key(kKeyTab, kCmd);
    EXPECT_EQ(swallowed(), (std::vector<bool>{false, false}));
    EXPECT_EQ(recorder.take().size(), 2u);  // Started, Next from before the drop only
}

TEST_F(GestureTapThreads, TimeoutIsLoggedAndTheTapReenabled) {
    auto listener = start();
    ASSERT_TRUE(listener);
    std::string log;
    {
        StderrCapture capture;
        sim::disable_taps_by_timeout();
        // Once re-enabled, the shortcut is swallowed again.
        ASSERT_TRUE(eventually([&] {
            sim::clear_key_deliveries();
            sim::post_flags_changed(kCmd);
            sim::post_key(kKeyTab, kCmd, true);
            const auto d = sim::key_deliveries();
            return d.size() == 2 && d[1].swallowed;
        }));
        // Read before the block ends, because the capture deletes its file on destruction.
        log = capture.text();
    }
    EXPECT_EQ(log, "korvel[gesture]: tap disabled by timeout, re-enabling\n");
    EXPECT_EQ(recorder.take().front(), ev(K::Started));
}

TEST_F(GestureTapThreads, UserInputDisableIsLoggedAndLeftOff) {
    auto listener = start();
    ASSERT_TRUE(listener);
    const std::string line = "korvel[gesture]: tap disabled by user input, leaving it off\n";
    std::string log;
    {
        StderrCapture capture;
        sim::disable_taps_by_user_input();
        // Waiting for the log line ensures the tap thread has handled the notice before any key is
        // posted. The text is compared again after typing, so a further message would fail the
        // test.
        ASSERT_TRUE(eventually([&] { return capture.text() == line; }));
        sim::post_flags_changed(kCmd);
        sim::type_key(kKeyTab, kCmd);
        log = capture.text();
    }
    EXPECT_EQ(log, line);
    EXPECT_EQ(swallowed(), std::vector<bool>(3, false));
    EXPECT_TRUE(recorder.take().empty());
    // Disabled is not released: the tap counts as live until the listener is reset.
    EXPECT_EQ(sim::live_event_taps(), 1) << "the listener still holds its tap";
    listener.reset();
    EXPECT_EQ(sim::live_event_taps(), 0);
}

}  // namespace
}  // namespace platform_macos::gesture
