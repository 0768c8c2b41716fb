/*
 * Drives request_permissions_then_retry() against a simulated macOS and checks its log, the order
 * of its system calls and whether the gesture tap runs at the end. The controller and the
 * permission sequence write to one recorder, so their lines interleave in a single expected list.
 * Where an Input Monitoring request is due, the sequence runs on a second thread and the test's
 * thread plays the main thread by draining its queue. Log and call record accumulate, so a test
 * empties them just before the part it measures.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gesture_support.hpp"
#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"
#include "switcher/platform_permissions.hpp"

namespace switcher::platform {
namespace {

using namespace switcher::testing;
using bindings::ModifierKey;
using C = CommandKind;

constexpr HotkeyBinding cmd_tab{ModifierKey::Command, 48};
const std::string kP = "korvel[permissions]: ";
const std::string kTapRefused = "failed to create the CGEventTap (missing Accessibility/Input Monitoring permission?)";

// Takes the values in the order the line prints them, so check_line(true, false, true) means that
// only Input Monitoring is missing.
std::string check_line(bool ax, bool im, bool sr) {
    const auto f = [](bool v) { return std::string(v ? "true" : "false"); };
    return kP + "startup check -- accessibility_trusted=" + f(ax) + " input_monitoring_trusted=" + f(im) +
           " screen_recording_trusted=" + f(sr);
}
// Screen Recording has no place here: the second check reports just the two permissions named,
// read again after the requests, so it can say true where the startup line said false.
std::string post_line(bool ax, bool im) {
    return kP + "post-request check -- accessibility_trusted=" + std::string(ax ? "true" : "false") +
           " input_monitoring_trusted=" + std::string(im ? "true" : "false");
}
const std::string kAskScreen = kP +
    "calling request_screen_recording() (should show the Screen Recording system dialog if not previously decided)";
const std::string kAskTrust =
    kP + "calling request_trust() (should show the Accessibility system dialog if not previously decided)";
const std::string kAskInput = kP +
    "dispatching request_input_monitoring() to the main thread (should show the Input Monitoring system dialog if "
    "not previously decided)";
const std::string kRetried = kP + "retry_gesture() succeeded, listener is running";
const std::string kStillFailing = kP + "retry_gesture() still failing: " + kTapRefused;

// The permission calls the thread made, in order.
std::vector<std::string> permission_calls() {
    // CGEventTapCreate asks for no permission, but listing it lets an expected list also prove
    // that no tap was attempted.
    static const std::vector<std::string> names = {
        "AXIsProcessTrusted",        "AXIsProcessTrustedWithOptions", "IOHIDCheckAccess",
        "IOHIDRequestAccess",        "CGPreflightScreenCaptureAccess", "CGRequestScreenCaptureAccess",
        "CGEventTapCreate",
    };
    std::vector<std::string> out;
    // Order and repeats survive the filter, so comparing with a full list also catches a
    // permission probed twice.
    for (const auto& c : sim::calls())
        if (std::find(names.begin(), names.end(), c.function) != names.end()) out.push_back(c.function);
    return out;
}

class PermissionThread : public ::testing::Test {
protected:
    void SetUp() override {
        // After a reset all three permissions count as granted and no tap runs; a test only takes
        // away what it needs missing.
        sim::reset();
        sim::test_host::drain_main_queue();
        gestures = std::make_shared<GestureControl>(cmd_tab, LaneBindings{}, commands.sink(),
                                                    GestureControl::Options{log.sink(), {}, {}, {}});
    }
    // The controller goes first, while the recorders behind its two sinks still exist.
    void TearDown() override { gestures.reset(); }

    void deny_all() {
        sim::set_accessibility(false);
        sim::set_screen_recording(false);
        sim::set_input_monitoring(sys::kIOHIDAccessTypeUnknown);
    }

    // Runs the body on its own thread while this (main) thread serves the main
    // queue, as the shell's event loop does.
    void run_serving_main_queue() {
        std::atomic<bool> done{false};
        std::thread body([&] {
            request_permissions_then_retry(*gestures);
            done = true;
        });
        ASSERT_TRUE(eventually([&] {
            // Draining is repeated inside the poll because the body queues its request at no fixed
            // moment and then waits for the answer; one early drain would miss it.
            sim::test_host::drain_main_queue();
            return done.load();
        }));
        body.join();
    }

    CommandRecorder commands;
    LogRecorder log;
    std::shared_ptr<GestureControl> gestures;
};

TEST_F(PermissionThread, TapAlreadyRunningProbesNothing) {
    ASSERT_EQ(gestures->start_gesture(cmd_tab), std::nullopt);
    log.take();
    sim::clear_calls();
    request_permissions_then_retry(*gestures);
    EXPECT_EQ(log.take(), std::vector<std::string>{kP + "gesture tap already running; skipping permission probes and "
                                                        "prompts"});
    EXPECT_TRUE(permission_calls().empty());
}

TEST_F(PermissionThread, AllGrantedWithoutATapAsksForNothingAndDoesNotRetry) {
    sim::clear_calls();
    request_permissions_then_retry(*gestures);
    EXPECT_EQ(log.take(), (std::vector<std::string>{check_line(true, true, true),
                                                    kP + "all three already granted, nothing more to request"}));
    // No CGEventTapCreate in the list: with nothing to request the sequence ends after its three
    // probes, even though no tap is running.
    EXPECT_EQ(permission_calls(),
              (std::vector<std::string>{"AXIsProcessTrusted", "IOHIDCheckAccess", "CGPreflightScreenCaptureAccess"}));
    EXPECT_FALSE(gestures->gesture_running());
}

TEST_F(PermissionThread, AsksForEachMissingPermissionInOrderThenStartsTheTapOnceGranted) {
    deny_all();
    EXPECT_EQ(gestures->start_gesture(cmd_tab), kTapRefused);
    EXPECT_FALSE(gestures->gesture_running());
    log.take();
    sim::clear_calls();

    const auto started_at = sim::now();
    // Started by hand instead of through run_serving_main_queue(), because the checks below need
    // the moment when the request is queued but not yet served.
    std::thread body([&] { request_permissions_then_retry(*gestures); });
    // The Input Monitoring request waits for the main thread.
    ASSERT_TRUE(eventually([] { return sim::test_host::main_queue().pending() > 0; }));
    EXPECT_GE(sim::now() - started_at, kInputMonitoringPause);
    EXPECT_LT(sim::now() - started_at, kInputMonitoringPause + std::chrono::milliseconds(50));
    // Probes go Accessibility, Input Monitoring, Screen Recording, but the requests start with
    // Screen Recording and leave Input Monitoring for last.
    EXPECT_EQ(permission_calls(),
              (std::vector<std::string>{"AXIsProcessTrusted", "IOHIDCheckAccess", "CGPreflightScreenCaptureAccess",
                                        "CGRequestScreenCaptureAccess", "AXIsProcessTrustedWithOptions"}))
        << "nothing asked of Input Monitoring off the main thread";
    EXPECT_EQ(sim::permissions().screen_recording_prompts, 1);
    EXPECT_EQ(sim::permissions().accessibility_prompts, 1);

    // The user grants all three while the dialogs are up.
    sim::set_accessibility(true);
    sim::set_screen_recording(true);
    sim::set_input_monitoring(sys::kIOHIDAccessTypeGranted);
    sim::clear_calls();
    ASSERT_TRUE(eventually([&] {
        sim::test_host::drain_main_queue();
        return gestures->gesture_running();
    }));
    body.join();
    const auto calls = permission_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "IOHIDRequestAccess");

    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              check_line(false, false, false),
                              kAskScreen,
                              kP + "request_screen_recording() returned false",
                              kAskTrust,
                              kP + "request_trust() returned false",
                              kAskInput,
                              kP + "request_input_monitoring() returned true",
                              post_line(true, true),
                              "korvel[gesture]: GestureListener::start(HotkeyBinding { modifier: Command, key_code: "
                              "48 }) succeeded -- CGEventTap created",
                              kRetried,
                          }));
    // Proves that the new tap delivers: Command going down with key 48 gives Show and Next, and
    // clearing the flags gives Dismiss.
    sim::post_flags_changed(platform_macos::gesture::kFlagCommand);
    sim::type_key(48, platform_macos::gesture::kFlagCommand);
    sim::post_flags_changed(0);
    EXPECT_EQ(commands.take(), (std::vector<SwitcherCommand>{cmd(C::Show), cmd(C::Next), cmd(C::Dismiss)}));
}

TEST_F(PermissionThread, AsksOnlyForWhatIsMissingAndAlwaysRetries) {
    struct Row {
        const char* name;
        bool ax;
        sys::IOHIDAccessType im;
        bool sr;
        std::vector<std::string> lines;
        bool tap_after;
    };
    const std::string gesture_failed = "korvel[gesture]: GestureListener::start(HotkeyBinding { modifier: Command, "
                                       "key_code: 48 }) FAILED: " +
                                       kTapRefused + " -- no keyboard tap is running now";
    const std::string gesture_started = "korvel[gesture]: GestureListener::start(HotkeyBinding { modifier: Command, "
                                        "key_code: 48 }) succeeded -- CGEventTap created";
    // The retry follows in each row, whatever the requests returned. The first row gets its tap
    // although Screen Recording stays refused, since the tap depends on the other two; taking away
    // either of those makes it fail.
    const Row rows[] = {
        {"only screen recording missing", true, sys::kIOHIDAccessTypeGranted, false,
         {check_line(true, true, false), kAskScreen, kP + "request_screen_recording() returned false",
          post_line(true, true), gesture_started, kRetried},
         true},
        {"only accessibility missing", false, sys::kIOHIDAccessTypeGranted, true,
         {check_line(false, true, true), kAskTrust, kP + "request_trust() returned false", post_line(false, true),
          gesture_failed, kStillFailing},
         false},
        {"input monitoring refused", true, sys::kIOHIDAccessTypeDenied, true,
         {check_line(true, false, true), kAskInput, kP + "request_input_monitoring() returned false",
          post_line(true, false), gesture_failed, kStillFailing},
         false},
    };
    for (const auto& row : rows) {
        // A new simulation and controller for each row; otherwise the tap started by the first row
        // would make the second leave at the already-running check.
        SetUp();
        sim::set_accessibility(row.ax);
        sim::set_input_monitoring(row.im);
        sim::set_screen_recording(row.sr);
        run_serving_main_queue();
        EXPECT_EQ(log.take(), row.lines) << row.name;
        EXPECT_EQ(gestures->gesture_running(), row.tap_after) << row.name;
    }
}

// A main thread that never gets to the request does not hold the thread for ever.
TEST_F(PermissionThread, BusyMainThreadBoundsTheInputMonitoringWait) {
    sim::set_input_monitoring(sys::kIOHIDAccessTypeUnknown);
    std::atomic<bool> done{false};
    std::thread body([&] {
        request_permissions_then_retry(*gestures);
        done = true;
    });
    ASSERT_TRUE(eventually([] { return sim::test_host::main_queue().pending() > 0; }));
    // Passes the limit by a second with the request still in the queue, so the thread gives up
    // without a real wait of that length.
    sim::advance(kInputMonitoringAnswerWait + std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    body.join();
    // The thread has ended, so a call recorded after this could come only from the closure left in
    // the queue.
    sim::clear_calls();
    sim::test_host::drain_main_queue();
    EXPECT_TRUE(permission_calls().empty()) << "the abandoned request never runs";
    EXPECT_EQ(sim::permissions().input_monitoring_prompts, 0);

    const auto lines = log.take();
    // The six are the startup check, the request, the missing answer, the second check, the failed
    // start and the failed retry, hence the indexes 2 and 5.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], kP + "main-thread request_input_monitoring() closure never sent a result: the main thread did "
                             "not take it up within 30 s");
    EXPECT_EQ(lines[5], kStillFailing);
}

TEST_F(PermissionThread, RunsDetachedOnItsNamedThread) {
    ASSERT_EQ(gestures->start_gesture(cmd_tab), std::nullopt);
    log.take();
    // Takes the shared pointer, not a reference, so that the thread's own share keeps the
    // controller alive until it ends.
    ensure_permissions_then_retry(gestures);
    ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
    // The thread lets go of the controller as it ends.
    ASSERT_TRUE(eventually([&] { return gestures.use_count() == 1; }));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.lines.front(), kP + "gesture tap already running; skipping permission probes and prompts");
    EXPECT_EQ(log.threads.front(), "korvel-permission-request");
}

}  // namespace
}  // namespace switcher::platform
