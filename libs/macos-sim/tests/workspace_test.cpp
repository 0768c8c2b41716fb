/*
 * Checks the simulated NSWorkspace: the running applications, and what activating, quitting and
 * launching one does to the front application, the Space and the notifications. The fixture turns
 * every notification it observes into a short string in heard, so one list comparison checks both
 * which came and in what order. Tests change the state, read it back at once, and drain the main
 * queue before they expect entries in heard, because delivery waits for that queue.
 */
#include <gtest/gtest.h>

#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"
#include "macos_sys/macos_sys.hpp"
#include "test_util.hpp"

namespace {

class SimWorkspace : public ::testing::Test {
protected:
    void SetUp() override {
        // Draining after the reset but before any observer exists lets work still queued run
        // unheard, so it cannot add entries to heard.
        sim::reset();
        sim::test_host::drain_main_queue();
        for (auto name : {sys::NSWorkspaceActiveSpaceDidChangeNotification, sys::NSWorkspaceDidActivateApplicationNotification,
                          sys::NSWorkspaceDidLaunchApplicationNotification,
                          sys::NSWorkspaceDidTerminateApplicationNotification}) {
            // The callback captures this, so the token is kept for TearDown to remove the observer
            // before the fixture goes away.
            tokens.push_back(sys::adopt(sys::NSWorkspace_addObserverForName(
                name, [this](sys::CFStringRef n, sys::NSRunningApplicationRef app) {
                    std::u16string u = simtest::units(n);
                    // NSWorkspaceDidLaunchApplicationNotification becomes "DidLaunchApplication":
                    // 11 characters go from the front and 12 from the end.
                    std::string text(u.begin() + 11, u.end() - 12);  // between "NSWorkspace" and "Notification"
                    if (app) text += " " + std::to_string(sys::NSRunningApplication_processIdentifier(app));
                    heard.push_back(text);
                })));
        }
    }
    void TearDown() override {
        for (auto& t : tokens) sys::NSWorkspace_removeObserver(t.get());
    }
    std::vector<sys::CFRef<sys::NSObserverTokenRef>> tokens;
    std::vector<std::string> heard;
};

TEST_F(SimWorkspace, RunningApplicationsInLaunchOrder) {
    sys::AutoreleasePool pool;
    auto apps = sys::NSWorkspace_runningApplications();
    ASSERT_GE(sys::CFArrayGetCount(apps), 16);
    auto first = static_cast<sys::NSRunningApplicationRef>(sys::CFArrayGetValueAtIndex(apps, 0));
    EXPECT_EQ(sys::NSRunningApplication_processIdentifier(first), 388);
    EXPECT_EQ(sys::NSRunningApplication_activationPolicy(first), sys::NSApplicationActivationPolicyProhibited);
    auto python = sys::NSRunningApplication_runningApplicationWithProcessIdentifier(540);
    // This process has no bundle, so its identifier and URL are null and only the executable's
    // path tells where it came from.
    EXPECT_EQ(sys::NSRunningApplication_bundleIdentifier(python), nullptr);
    EXPECT_EQ(sys::NSRunningApplication_bundleURL(python), nullptr);
    auto exe = sys::adopt(sys::CFURLCopyFileSystemPath(sys::NSRunningApplication_executableURL(python),
                                                        sys::kCFURLPOSIXPathStyle));
    EXPECT_EQ(simtest::units(exe.get()).substr(0, 14), u"/opt/homebrew/");
    auto self = sys::NSRunningApplication_currentApplication();
    EXPECT_EQ(sys::NSRunningApplication_processIdentifier(self), sys::NSProcessInfo_processIdentifier());
    EXPECT_EQ(sys::NSRunningApplication_processIdentifier(sys::NSWorkspace_frontmostApplication()), 440);
}

TEST_F(SimWorkspace, ActivatingAnApplicationElsewhereSwitchesSpaceAndNotifiesOnTheMainThread) {
    sys::AutoreleasePool pool;
    auto notes = sys::NSRunningApplication_runningApplicationWithProcessIdentifier(463);  // only on Spaces 3 and 4
    EXPECT_TRUE(sys::NSRunningApplication_activateWithOptions(notes, sys::NSApplicationActivateIgnoringOtherApps));
    // Of the application's two Spaces, 3 and 4, the switch goes to 3.
    EXPECT_EQ(sim::current_space(), 3u);
    EXPECT_EQ(sim::front_pid(), 463);
    EXPECT_TRUE(heard.empty()) << "notifications wait for the main thread";
    EXPECT_GE(sim::test_host::drain_main_queue(), 1);
    EXPECT_EQ(heard, (std::vector<std::string>{"ActiveSpaceDidChange", "DidActivateApplication 463"}));

    sim::set_refuses_activation(412, true);
    EXPECT_FALSE(sys::NSRunningApplication_activateWithOptions(
        sys::NSRunningApplication_runningApplicationWithProcessIdentifier(412), 2));
}

TEST_F(SimWorkspace, QuitRemovesTheApplicationAndItsWindows) {
    sys::AutoreleasePool pool;
    auto terminal = sys::NSRunningApplication_runningApplicationWithProcessIdentifier(440);
    sim::quit_app(440);
    // The reference taken before the quit still answers, while a new lookup by the same pid gives
    // null.
    EXPECT_TRUE(sys::NSRunningApplication_isTerminated(terminal));
    EXPECT_EQ(sys::NSRunningApplication_runningApplicationWithProcessIdentifier(440), nullptr);
    EXPECT_FALSE(sim::window(141).has_value());
    EXPECT_EQ(sim::front_pid(), 423) << "Chrome's window was next on Space 1";
    sim::test_host::drain_main_queue();
    // The termination entry has no pid because its callback gets a null application. The
    // activation of the next application follows it.
    EXPECT_EQ(heard, (std::vector<std::string>{"DidTerminateApplication", "DidActivateApplication 423"}));
    // Creating the element for a pid that has quit is no error in itself; the failure shows when
    // an attribute is read.
    auto app = sys::adopt(sys::AXUIElementCreateApplication(440));
    sys::CFRef<sys::CFTypeRef> v;
    EXPECT_EQ(simtest::copy(app.get(), "AXWindows", v), sys::kAXErrorInvalidUIElement);
}

TEST_F(SimWorkspace, LaunchAddsAndActivates) {
    sim::AppSpec spec;
    spec.bundle_id = "org.example.Editor";
    spec.name = u"Editor";
    spec.windows.push_back(sim::WindowSpec{});
    pid_t pid = sim::launch_app(spec);
    EXPECT_EQ(sim::front_pid(), pid);
    sim::test_host::drain_main_queue();
    // The pid is chosen at launch, so the expected strings are built from it. Launch must be heard
    // before activation.
    EXPECT_EQ(heard, (std::vector<std::string>{"DidLaunchApplication " + std::to_string(pid),
                                               "DidActivateApplication " + std::to_string(pid)}));
}

}  // namespace
