// Accessibility observers of the stand-in as the program's observers rely on
// them: injected faults, the elements they pass, and what a destroyed
// window's element still answers.
#include <gtest/gtest.h>

#include "macos_sim/control.hpp"
#include "macos_sim/observer_faults.hpp"
#include "macos_sim/test_host.hpp"
#include "macos_sys/macos_sys.hpp"
#include "test_util.hpp"

namespace {

using simtest::str;

// These pids belong to the scene that sim::reset() restores, so the tests can use them without
// launching anything.
constexpr pid_t kFinder = 401;
constexpr pid_t kSafari = 412;

struct Heard {
    std::string notification;
    pid_t pid;
    uint32_t window;  // 0 when the element has no window number
};
// Global because `hear` is a plain function and is registered with a null context pointer. The
// fixture empties it before each test.
std::vector<Heard> heard;

// Turns each notification into plain values at the moment it arrives, so what is recorded is what
// the element could answer then, and not what it answers when the test looks.
void hear(sys::AXObserverRef, sys::AXUIElementRef element, sys::CFStringRef name, void*) {
    // Stays -1 if the element cannot name its process, so a failed query cannot pass for one of
    // the expected pids.
    pid_t pid = -1;
    sys::AXUIElementGetPid(element, &pid);
    uint32_t window = 0;
    auto get_window = simtest::symbol<sys::AXUIElementGetWindowFn>("_AXUIElementGetWindow");
    // A failed query is recorded as 0, whatever the call may have left in the variable. This is
    // the path a closed window's element takes.
    if (get_window(element, &window) != sys::kAXErrorSuccess) window = 0;
    std::u16string units = simtest::units(name);
    // Each UTF-16 unit is narrowed to one char, which is enough for the ASCII names of
    // notifications.
    heard.push_back(Heard{std::string(units.begin(), units.end()), pid, window});
}

class SimObservers : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        heard.clear();
    }

    // An observer of `pid` on the main run loop, with `notifications` on its application element.
    sys::CFRef<sys::AXObserverRef> observe(pid_t pid, std::initializer_list<const char*> notifications) {
        sys::AXObserverRef raw = nullptr;
        EXPECT_EQ(sys::AXObserverCreate(pid, hear, &raw), sys::kAXErrorSuccess);
        // Ownership passes to the returned reference while `raw` remains a borrowed pointer.
        // Callers keep the result in a local so that the observer is still there when the main
        // queue is drained.
        auto observer = sys::adopt(raw);
        auto app = sys::adopt(sys::AXUIElementCreateApplication(pid));
        for (const char* n : notifications) {
            // EXPECT is used because ASSERT needs a function that returns void. The string made by
            // str(n) lives until the end of the statement, which covers the call.
            EXPECT_EQ(sys::AXObserverAddNotification(raw, app.get(), str(n).get(), nullptr), sys::kAXErrorSuccess) << n;
        }
        // The source goes on the main run loop, so `hear` does not run when something happens but
        // when the test drains the main queue.
        sys::CFRunLoopAddSource(sys::CFRunLoopGetMain(), sys::AXObserverGetRunLoopSource(raw),
                                sys::kCFRunLoopDefaultMode);
        return observer;
    }
};

TEST_F(SimObservers, InjectedFaultsRefuseCreationAndOneNotificationUntilLifted) {
    sim::set_observer_create_error(kFinder, sys::kAXErrorCannotComplete);
    sys::AXObserverRef raw = nullptr;
    EXPECT_EQ(sys::AXObserverCreate(kFinder, hear, &raw), sys::kAXErrorCannotComplete);
    EXPECT_EQ(raw, nullptr);
    ASSERT_EQ(sys::AXObserverCreate(kSafari, hear, &raw), sys::kAXErrorSuccess) << "other processes are unaffected";
    // `safari` now owns the observer that `raw` points to. The next lines go on using `raw`, and
    // it can be reused for Finder further down because this owner still releases Safari's
    // observer.
    auto safari = sys::adopt(raw);

    sim::set_observer_notification_error(kSafari, "AXWindowCreated", sys::kAXErrorNotificationUnsupported);
    auto app = sys::adopt(sys::AXUIElementCreateApplication(kSafari));
    // The refusal concerns one notification of one process: the same observer can still register
    // AXFocusedWindowChanged right after it.
    EXPECT_EQ(sys::AXObserverAddNotification(raw, app.get(), str("AXWindowCreated").get(), nullptr),
              sys::kAXErrorNotificationUnsupported);
    EXPECT_EQ(sys::AXObserverAddNotification(raw, app.get(), str("AXFocusedWindowChanged").get(), nullptr),
              sys::kAXErrorSuccess);

    sim::set_observer_notification_error(kSafari, "AXWindowCreated", 0);
    EXPECT_EQ(sys::AXObserverAddNotification(raw, app.get(), str("AXWindowCreated").get(), nullptr),
              sys::kAXErrorSuccess);
    sim::set_observer_create_error(kFinder, 0);
    ASSERT_EQ(sys::AXObserverCreate(kFinder, hear, &raw), sys::kAXErrorSuccess);
    sys::CFRelease(raw);

    sim::set_observer_create_error(kFinder, sys::kAXErrorFailure);
    sim::reset();
    ASSERT_EQ(sys::AXObserverCreate(kFinder, hear, &raw), sys::kAXErrorSuccess) << "a reset lifts every fault";
    sys::CFRelease(raw);
}

TEST_F(SimObservers, FocusAndCreationPassTheWindowElement) {
    auto observer = observe(kSafari, {"AXWindowCreated", "AXFocusedWindowChanged"});
    sim::WindowSpec spec;
    spec.title = u"Reading list";
    const uint32_t created = sim::open_window(kSafari, spec);
    sim::click_window(created);
    // Both changes are made before anything is delivered, so the two entries also show that
    // notifications queue up and keep their order.
    sim::test_host::drain_main_queue();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].notification, "AXWindowCreated");
    EXPECT_EQ(heard[0].window, created);
    EXPECT_EQ(heard[1].notification, "AXFocusedWindowChanged");
    EXPECT_EQ(heard[1].window, created);
    EXPECT_EQ(heard[1].pid, kSafari);
}

TEST_F(SimObservers, ADestroyedWindowsElementStillNamesItsProcess) {
    // No notification is asked for on the application element. The one this test wants is
    // registered below on the window's own element.
    auto observer = observe(kFinder, {});
    auto app = sys::adopt(sys::AXUIElementCreateApplication(kFinder));
    sys::CFRef<sys::CFTypeRef> windows;
    ASSERT_EQ(simtest::copy(app.get(), "AXWindows", windows), sys::kAXErrorSuccess);
    // The array still owns this element, so it is not released here, and it stays valid as long as
    // `windows` holds the array.
    auto window =
        static_cast<sys::AXUIElementRef>(sys::CFArrayGetValueAtIndex(static_cast<sys::CFArrayRef>(windows.get()), 0));
    ASSERT_EQ(sys::AXObserverAddNotification(observer.get(), window, str("AXUIElementDestroyed").get(), nullptr),
              sys::kAXErrorSuccess);
    // The number has to be read while the window is open, since the element cannot give it once
    // the window has closed.
    uint32_t number = 0;
    simtest::symbol<sys::AXUIElementGetWindowFn>("_AXUIElementGetWindow")(window, &number);
    sim::close_window(number);
    sim::test_host::drain_main_queue();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].notification, "AXUIElementDestroyed");
    // The process id still comes from the element after the window is gone, while the window
    // number falls to 0 through the error branch in `hear`.
    EXPECT_EQ(heard[0].pid, kFinder);
    EXPECT_EQ(heard[0].window, 0u) << "the window is gone";
}

TEST_F(SimObservers, LaunchActivationSpaceSwitchAndQuitAreAnnouncedOnTheMainThread) {
    std::vector<std::string> names;
    std::vector<sys::CFRef<sys::NSObserverTokenRef>> tokens;
    for (auto name :
         {sys::NSWorkspaceDidLaunchApplicationNotification, sys::NSWorkspaceDidActivateApplicationNotification,
          sys::NSWorkspaceActiveSpaceDidChangeNotification, sys::NSWorkspaceDidTerminateApplicationNotification}) {
        // Each token is kept so that its observer can be removed at the end. The blocks hold
        // `names` by reference and must not run after the test has returned.
        tokens.push_back(
            sys::adopt(sys::NSWorkspace_addObserverForName(name, [&](sys::CFStringRef n, sys::NSRunningApplicationRef) {
                std::u16string units = simtest::units(n);
                names.emplace_back(units.begin(), units.end());
            })));
    }
    sim::AppSpec spec;
    spec.windows.resize(1);
    const pid_t pid = sim::launch_app(spec);
    sim::switch_space(3);
    sim::quit_app(pid);
    EXPECT_TRUE(names.empty()) << "nothing runs before the main thread does";
    sim::test_host::drain_main_queue();
    // Launching announces the launch and then an activation. A second activation falls between the
    // space change and the termination, so three actions make five entries, and their order is
    // checked as well as their number.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "NSWorkspaceDidLaunchApplicationNotification", "NSWorkspaceDidActivateApplicationNotification",
                         "NSWorkspaceActiveSpaceDidChangeNotification", "NSWorkspaceDidActivateApplicationNotification",
                         "NSWorkspaceDidTerminateApplicationNotification"}));
    for (auto& token : tokens) sys::NSWorkspace_removeObserver(token.get());
}

}  // namespace
