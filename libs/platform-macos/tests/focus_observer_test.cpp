// The workspace and accessibility observers over the stand-in: what launches,
// quits, activations, Space switches and window changes do to the daemon's
// requests, the histories, the window element cache and the refresh gate.
// The observers keep process-wide state, so each case runs in a fresh copy
// of the test program.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "macos_sim/observer_faults.hpp"
#include "macos_sys/macos_sys.hpp"
#include "observer_fixture.hpp"
#include "platform_macos/ax.hpp"
#include "platform_macos/daemon_observers.hpp"
#include "sim_support.hpp"

namespace {

using namespace observer_fixture;
using Lines = std::vector<std::string>;

// Tags of the log lines that these tests compare. Filtering by them keeps output from other areas
// out of the exact comparisons.
const Lines kObserverAreas = {"korvel[focus-observer]", "korvel[frontmost-mru]", "korvel[window-mru]"};

// Threads of this process whose system name is `name`.
int threads_named(const std::string& name) {
    // Counts through /proc, where Linux lists each thread of the process with its name in comm. It
    // gives -1 if the directory cannot be opened, which no expected count equals.
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // A thread may end between the listing and this open. The line then stays empty and does
        // not match.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    ::closedir(dir);
    return count;
}

// Registrations the observers made on one window element.
std::size_t registrations_on(pid_t pid, uint32_t window) {
    // The space at the end matters: without it element 1 would also match the calls for element
    // 12.
    const std::string prefix =
        "pid=" + std::to_string(pid) + " element=" + std::to_string(sim::window(window)->element_id) + " ";
    std::size_t count = 0;
    // Counts the calls made since the recording began, not the registrations in force, so
    // registering a window again raises the number even if it changes nothing.
    for (const auto& call : sim::calls()) {
        if (call.function == "AXObserverAddNotification" && call.detail.rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

class FocusObservers : public ObserverTest {
protected:
    // Wires everything as the controller does; returns the observers' lines.
    Lines start() {
        bool started = false;
        Lines lines = platform_macos::test::stderr_lines([&] { started = focus_observer::start_observers(*cache); });
        EXPECT_TRUE(started);
        return only(lines, kObserverAreas);
    }

    // Runs `change`, then what it delivered to the main thread; returns the observers' lines.
    Lines after(const std::function<void()>& change) {
        // The drain is part of the capture because the observers' callbacks run, and log, when the
        // main thread delivers the notifications.
        return only(platform_macos::test::stderr_lines([&] {
                        change();
                        drain();
                    }),
                    kObserverAreas);
    }

    // Moves the clock on and lets the window-event thread act on it.
    static void advance(std::chrono::nanoseconds by) {
        sim::advance(by);
        // Uses the gate that all observers in the process share. Without the wait, a request that
        // is due could still be missing when the test looks.
        ASSERT_TRUE(focus_observer::gate().settle(kPatience)) << "window-event thread did not settle";
    }

    // has_number = false makes a window whose number the observers cannot learn; they then have no
    // key for caching it.
    static sim::WindowSpec window_spec(std::u16string title, bool has_number = true) {
        sim::WindowSpec spec;
        spec.title = std::move(title);
        spec.has_window_number = has_number;
        return spec;
    }
};

TEST_F(FocusObservers, LaunchAndQuitReconcileTheObservers) {
    if (!platform_macos::test::in_fresh_process()) return;
    // Both applications that already run are observed at the start, 401 being the editor and 412
    // the viewer, and wiring alone asks for no refresh.
    EXPECT_EQ(start(), (Lines{"korvel[focus-observer]: installed window-focus observer for pid=401",
                              "korvel[focus-observer]: installed window-focus observer for pid=412"}));
    EXPECT_EQ(live_observers(), 2);
    EXPECT_EQ(requests(), Lines{});

    sim::AppSpec paint;
    paint.bundle_id = "com.example.paint";
    paint.name = u"Paint";
    paint.windows = {window_spec(u"Canvas - Paint")};
    pid_t paint_pid = 0;
    const Lines launched = after([&] { paint_pid = sim::launch_app(paint); });
    EXPECT_EQ(launched,
              (Lines{"korvel[focus-observer]: installed window-focus observer for pid=" + std::to_string(paint_pid),
                     "korvel[frontmost-mru]: recording frontmost app_id=\"com.example.paint\" (continuous tracking)"}));
    EXPECT_EQ(requests(), (Lines{"workspace", "workspace"})) << "launch, then its activation";
    EXPECT_EQ(mru(), Lines{"com.example.paint"});
    EXPECT_EQ(live_observers(), 3);

    // An accessory application is never observed, but its launch still refreshes.
    sim::AppSpec helper;
    helper.bundle_id = "com.example.agent";
    helper.policy = sys::NSApplicationActivationPolicyAccessory;
    EXPECT_EQ(after([&] { sim::launch_app(helper); }), Lines{});
    EXPECT_EQ(requests(), Lines{"workspace"});
    EXPECT_EQ(live_observers(), 3);

    // The quit below must destroy a window that was really there and focused, or the destroyed
    // event at the end would prove nothing.
    const auto paint_window = sim::focused_window(paint_pid);
    ASSERT_TRUE(paint_window.has_value());
    EXPECT_EQ(
        after([&] { sim::quit_app(paint_pid); }),
        (Lines{"korvel[focus-observer]: removing window-focus observer for pid=" + std::to_string(paint_pid) +
                   " (app no longer running)",
               "korvel[frontmost-mru]: recording frontmost app_id=\"com.example.editor\" (continuous tracking)"}));
    EXPECT_EQ(requests(), (Lines{"workspace", "workspace"}));
    EXPECT_EQ(live_observers(), 2) << "the observer of the quit application is released";
    // Quitting does not remove an application from the use order; it only falls behind the one
    // that comes to the front.
    EXPECT_EQ(mru(), (Lines{"com.example.editor", "com.example.paint"}));

    // Its window was observed from installation on: its destruction is one event.
    EXPECT_EQ(focus_observer::gate().pending(), 1u);
    // The workspace requests above went out at once. The window's destruction goes through the
    // gate and waits for 250 ms of quiet.
    advance(250ms);
    EXPECT_EQ(requests(), Lines{"event(destroyed) x1"});
}

TEST_F(FocusObservers, OnlyATitleSuffixChangeRefreshesAndWaitsForTheTitleLane) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    // The part after the separator is still "Editor", so this is no event at all, not merely a
    // delayed one.
    EXPECT_EQ(after([] { sim::set_window_title(101, u"Report* - Editor"); }), Lines{});
    EXPECT_EQ(focus_observer::gate().pending(), 0u) << "only the document name's decoration changed";

    after([] { sim::set_window_title(101, u"Report - Viewer"); });
    EXPECT_EQ(focus_observer::gate().pending(), 1u);
    advance(1499ms);
    EXPECT_EQ(requests(), Lines{}) << "a title waits 1.5 s of quiet";
    advance(1ms);
    EXPECT_EQ(requests(), Lines{"event(title) x1"});

    // The stored suffix moved on with it: the same suffix again is no change.
    after([] { sim::set_window_title(101, u"Summary - Viewer"); });
    EXPECT_EQ(focus_observer::gate().pending(), 0u);
}

TEST_F(FocusObservers, ATitleOfAWindowWithoutNumberAlwaysCounts) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    const uint32_t number = sim::open_window(kViewer, window_spec(u"Scan - Viewer", false));
    drain();
    // Opening the window has already left an event in the gate, so the test counts from here and
    // not from zero.
    const auto before = focus_observer::gate().pending();
    // The Create call hands over a reference, which adopt() takes so that it is released at the
    // end of the scope.
    auto element = sys::adopt(sys::AXUIElementCreateApplication(kViewer));
    auto windows = ax::element_array_attribute(element.get(), "AXWindows");
    // The window has no number to search by, so it is found among the application's windows by its
    // title.
    const auto numbered = [&](const ax::Element& e) {
        return ax::string_attribute(e.get(), "AXTitle") == "Scan - Viewer";
    };
    auto found = std::find_if(windows.begin(), windows.end(), numbered);
    ASSERT_NE(found, windows.end()) << number;
    auto name = ax::cf_string("AXTitleChanged");
    // The callback is called directly because a window without a number is not observed, so its
    // title changes would not be delivered. With no number there is no stored suffix to compare
    // with, and the same title counts both times.
    focus_observer::on_window_event(nullptr, found->get(), name.get(), nullptr);
    focus_observer::on_window_event(nullptr, found->get(), name.get(), nullptr);
    EXPECT_EQ(focus_observer::gate().pending(), before + 2);
}

TEST_F(FocusObservers, ATitleThenAFocusAreOneRefreshNamingBoth) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    after([] { sim::set_window_title(101, u"Report - Preview"); });
    sim::advance(100ms);
    EXPECT_EQ(
        after([] { sim::click_window(102); }),
        Lines{"korvel[window-mru]: recording last window for app_id=\"com.example.editor\" -> window_id=\"102\""});
    // The title came at 0 ms and the focus at 100 ms, so the batch is due at 350 ms. This step
    // stops at 349 ms.
    advance(249ms);
    EXPECT_EQ(requests(), Lines{}) << "the focus lane is due 250 ms after the focus";
    advance(1ms);
    EXPECT_EQ(requests(), Lines{"event(title+focus) x2"});
    // Had the title stayed in its own lane, it would have been due at 1500 ms and would show up as
    // a second refresh in this span.
    advance(3s);
    EXPECT_EQ(requests(), Lines{}) << "the title lane went with the batch";

    EXPECT_EQ(last_window_of("com.example.editor"), "102");
    // Being focused is enough to get a window into the cache; 102 existed before the observers
    // started.
    auto cached = platform->window_cache.lookup(kEditor, 102);
    ASSERT_TRUE(cached.has_value()) << "the focused window's element is cached";
    EXPECT_EQ(ax::string_attribute(cached->get(), "AXTitle"), "Notes - Editor");
}

TEST_F(FocusObservers, ACreatedWindowIsCachedAndObservedOnceWhenItsNumberIsKnown) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    uint32_t scan = 0;
    const Lines created = after([&] { scan = sim::open_window(kViewer, window_spec(u"Scan - Viewer")); });
    EXPECT_EQ(created, Lines{"korvel[focus-observer]: window created pid=412 wid=Some(" + std::to_string(scan) + ")"});
    EXPECT_TRUE(platform->window_cache.lookup(kViewer, scan).has_value());
    EXPECT_EQ(registrations_on(kViewer, scan), 4u);

    uint32_t hidden = 0;
    // The creation is still heard, because that notification is registered on the application and
    // not on the window.
    EXPECT_EQ(after([&] { hidden = sim::open_window(kViewer, window_spec(u"Hidden", false)); }),
              Lines{"korvel[focus-observer]: window created pid=412 wid=None"});
    EXPECT_EQ(platform->window_cache.size(), 1u) << "a window without number is not cached";
    EXPECT_EQ(focus_observer::gate().pending(), 2u) << "both creations are events";
    advance(250ms);
    EXPECT_EQ(requests(), Lines{"event(created) x2"});

    // Focusing it again and again registers nothing more.
    for (int i = 0; i < 3; ++i) {
        // Alternates between two windows of one application, so each click is a real change of
        // focus and another chance to register twice.
        after([&] { sim::click_window(scan); });
        after([] { sim::click_window(111); });
    }
    EXPECT_EQ(registrations_on(kViewer, scan), 4u);
    EXPECT_EQ(last_window_of("com.example.viewer"), "111");

    // The observed window's own notifications arrive; the unobserved one's do not.
    advance(3s);
    // Drops the requests that the clicks caused. With the gate emptied first, the pending counts
    // below start from zero.
    requests();
    after([&] { sim::set_minimized(hidden, true); });
    EXPECT_EQ(focus_observer::gate().pending(), 0u);
    after([&] { sim::set_minimized(scan, true); });
    EXPECT_EQ(focus_observer::gate().pending(), 1u);
}

TEST_F(FocusObservers, WindowChangesBecomeEventRefreshes) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    struct Case {
        const char* what;
        std::function<void()> change;
        Lines expected;
    };
    // The cases run in order on the same windows: 102 is minimized before it is restored, and
    // windows are closed last, when no later case needs them.
    const Case cases[] = {
        {"minimize", [] { sim::set_minimized(102, true); }, {"event(miniaturized) x1"}},
        {"restore", [] { sim::set_minimized(102, false); }, {"event(deminiaturized) x1"}},
        {"move",
         [] {
             // Moving or resizing a window asks for no refresh.
             sim::move_window(102, {{10, 10}, {500, 400}});
         },
         {}},
        {"retitle the decoration", [] { sim::set_window_title(101, u"Report (edited) - Editor"); }, {}},
        {"retitle without separator", [] { sim::set_window_title(111, u"Photo 2"); }, {"event(title) x1"}},
        {"close a background window", [] { sim::close_window(102); }, {"event(destroyed) x1"}},
        {"close the focused window", [] { sim::close_window(101); }, {"event(destroyed) x1"}},
    };
    for (const auto& c : cases) {
        after(c.change);
        // Longer than the title lane's 1.5 s, the 3 s cut and the half second between batches, so
        // each case starts with an empty gate and its refresh names its own change alone.
        advance(3100ms);
        EXPECT_EQ(requests(), c.expected) << c.what;
    }
}

TEST_F(FocusObservers, ActivationAndFocusRecordTheUseOrderButNotKorvelsOwn) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    EXPECT_EQ(after([] { sim::activate_app(kViewer); }),
              Lines{"korvel[frontmost-mru]: recording frontmost app_id=\"com.example.viewer\" (continuous tracking)"});
    EXPECT_EQ(requests(), Lines{"workspace"});

    // Clicking a window of an application in the background changes two histories: the application
    // comes to the front and the window becomes its last used one.
    EXPECT_EQ(
        after([] { sim::click_window(102); }),
        (Lines{"korvel[frontmost-mru]: recording frontmost app_id=\"com.example.editor\" (continuous tracking)",
               "korvel[window-mru]: recording last window for app_id=\"com.example.editor\" -> window_id=\"102\""}));
    EXPECT_EQ(mru(), (Lines{"com.example.editor", "com.example.viewer"}));

    requests();
    // Korvel's own activation still refreshes the workspace but leaves the use order alone.
    // Otherwise it would put itself ahead of the application used last.
    EXPECT_EQ(after([] { sim::activate_app(sim::self_pid()); }), Lines{});
    EXPECT_EQ(requests(), Lines{"workspace"});
    EXPECT_EQ(mru(), (Lines{"com.example.editor", "com.example.viewer"}));
}

TEST_F(FocusObservers, ASpaceSwitchRefreshesAndRecordsTheNewFrontApplication) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    EXPECT_EQ(after([] { sim::switch_space(2); }),
              Lines{"korvel[frontmost-mru]: recording frontmost app_id=\"com.example.viewer\" (continuous tracking)"});
    EXPECT_EQ(requests(), (Lines{"workspace", "workspace"})) << "the Space change, then the activation";
}

TEST_F(FocusObservers, AnObserverThatCouldNotBeMadeIsTriedAgainAtTheNextLaunch) {
    if (!platform_macos::test::in_fresh_process()) return;
    // The error affects one application, and the other must still be observed.
    sim::set_observer_create_error(kViewer, sys::kAXErrorCannotComplete);
    EXPECT_EQ(start(), (Lines{"korvel[focus-observer]: installed window-focus observer for pid=401",
                              "korvel[focus-observer]: AXObserverCreate failed for pid=412 err=AXError(-25204)"}));
    EXPECT_EQ(live_observers(), 1);

    sim::set_observer_create_error(kViewer, 0);
    sim::AppSpec agent;
    agent.policy = sys::NSApplicationActivationPolicyAccessory;
    // Any launch makes the observers catch up, even that of an accessory application which is not
    // observed itself. Only 412 is logged, as the observer of 401 is in place and is not made
    // again.
    EXPECT_EQ(after([&] { sim::launch_app(agent); }),
              Lines{"korvel[focus-observer]: installed window-focus observer for pid=412"});
    EXPECT_EQ(live_observers(), 2);
}

TEST_F(FocusObservers, RefusedRegistrationsAreLoggedAndTheApplicationIsRetried) {
    if (!platform_macos::test::in_fresh_process()) return;
    // The two refusals weigh differently. Without focus changes an observer is given up and
    // released; without window creations it is kept and the loss is logged.
    sim::set_observer_notification_error(kEditor, "AXFocusedWindowChanged", sys::kAXErrorCannotComplete);
    sim::set_observer_notification_error(kViewer, "AXWindowCreated", sys::kAXErrorNotificationUnsupported);
    EXPECT_EQ(start(),
              (Lines{"korvel[focus-observer]: AXObserverAddNotification failed for pid=401 err=AXError(-25204)",
                     "korvel[focus-observer]: window-created subscription failed for pid=412 err=AXError(-25207)",
                     "korvel[focus-observer]: installed window-focus observer for pid=412"}));
    EXPECT_EQ(live_observers(), 1) << "the incomplete observer is released";
    EXPECT_EQ(after([] { sim::open_window(kViewer, window_spec(u"Unheard")); }), Lines{})
        << "without the subscription no creation is heard";

    sim::set_observer_notification_error(kEditor, "AXFocusedWindowChanged", 0);
    // A quit makes the observers catch up just as a launch does, so 401 is tried again here. The
    // missing observers are installed before the stale ones are removed.
    EXPECT_EQ(after([] { sim::quit_app(kViewer); }),
              (Lines{"korvel[focus-observer]: installed window-focus observer for pid=401",
                     "korvel[focus-observer]: removing window-focus observer for pid=412 (app no longer running)"}));
    // The count is 1 as before, but it is now the editor's observer and no longer the viewer's.
    EXPECT_EQ(live_observers(), 1);
}

TEST_F(FocusObservers, NothingIsWiredAwayFromTheMainThread) {
    if (!platform_macos::test::in_fresh_process()) return;
    // Starts as true, so the false expected below can come only from the call.
    bool started = true;
    std::thread elsewhere([&] { started = focus_observer::start_observers(*cache); });
    elsewhere.join();
    EXPECT_FALSE(started);
    EXPECT_EQ(live_observers(), 0);
    // The refusal has to come before anything is registered, as a half-wired observer set would go
    // on delivering notifications.
    EXPECT_EQ(sim::call_count("NSWorkspace_addObserverForName"), 0u);
    EXPECT_EQ(threads_named("window-events"), 0);
    after([] { sim::quit_app(kViewer); });
    EXPECT_EQ(requests(), Lines{});
}

TEST_F(FocusObservers, TheWindowEventThreadStartsOnceAndItsFailureIsLoggedOnce) {
    if (!platform_macos::test::in_fresh_process()) return;
    std::vector<std::string> names;
    // Throws as std::thread does when the system has no thread to give. The message in the log is
    // the text of EAGAIN.
    auto failing = [&](std::string name, std::function<void()>) -> std::thread {
        names.push_back(std::move(name));
        throw std::system_error(EAGAIN, std::generic_category());
    };
    EXPECT_EQ(platform_macos::test::stderr_lines([&] {
                  focus_observer::set_refresh_target(*cache, failing);
                  focus_observer::set_refresh_target(*cache, failing);
              }),
              Lines{"korvel[focus-observer]: could not start window-event worker: Resource temporarily unavailable"});
    // The single name shows that the second call did not reach the starter at all, so this is more
    // than a suppressed log line.
    EXPECT_EQ(names, Lines{"korvel-window-events"}) << "no later call tries again";
    EXPECT_EQ(threads_named("window-events"), 0);
}

TEST_F(FocusObservers, CallingSetRefreshTargetTwiceStartsOneThread) {
    if (!platform_macos::test::in_fresh_process()) return;
    int starts = 0;
    auto counting = [&](std::string name, std::function<void()> body) {
        ++starts;
        return sys::host::spawn_thread(std::move(name), std::move(body));
    };
    focus_observer::set_refresh_target(*cache, counting);
    focus_observer::set_refresh_target(*cache, counting);
    EXPECT_EQ(starts, 1);

    // Ten focus events within 100 ms: one refresh.
    for (int i = 0; i < 10; ++i) {
        focus_observer::record_event(focus_observer::kStructureLane, "focus");
        sim::advance(10ms);
    }
    // The last of the ten events came at 90 ms, so the batch is due at 340 ms. The clock now
    // stands at 350 ms.
    sim::advance(250ms);
    ASSERT_TRUE(focus_observer::gate().settle(kPatience));
    EXPECT_EQ(requests(), Lines{"event(focus) x10"});
    // The thread has named itself before its first wait.
    EXPECT_EQ(threads_named("window-events"), 1);
}

// Windows changed from several threads while the main thread delivers their
// notifications and the window-event thread takes batches: every change is
// one event, counted once.
using FocusObserverThreads = FocusObservers;

TEST_F(FocusObserverThreads, WindowChangesFromSeveralThreadsAreEachCountedOnce) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    constexpr int kToggles = 60;
    const uint32_t windows[] = {101, 102, 111};
    std::atomic<int> done{0};
    std::vector<std::thread> users;
    for (uint32_t number : windows) {
        users.emplace_back([&, number] {
            // Even steps minimize and odd steps restore, so each of the 60 calls really changes
            // its window and produces a notification.
            for (int i = 0; i < kToggles; ++i) sim::set_minimized(number, i % 2 == 0);
            done.fetch_add(1);
        });
    }
    std::uint64_t counted = 0;
    auto count = [&] {
        for (const auto& request : requests()) {
            // In "event(miniaturized) x3" the search finds the closing bracket. The labels run up
            // to and including it, and the number starts three characters later.
            const auto open = request.find(") x");
            ASSERT_NE(open, std::string::npos) << request;
            const std::string labels = request.substr(0, open + 1);
            // A batch names each label once, in the order they first came, and with three threads
            // at work either may come first.
            EXPECT_TRUE(labels == "event(miniaturized)" || labels == "event(deminiaturized)" ||
                        labels == "event(miniaturized+deminiaturized)" ||
                        labels == "event(deminiaturized+miniaturized)")
                << request;
            counted += std::stoull(request.substr(open + 3));
        }
    };
    while (done.load() < 3) {
        // Notifications are delivered on the main thread, so it has to keep draining while the
        // others change windows.
        drain();
        advance(100ms);
        count();
    }
    for (auto& user : users) user.join();
    // The users may have made their last changes after the loop's final drain, so what remains is
    // delivered before the clock moves on.
    drain();
    advance(5s);
    count();
    // Three windows with 60 changes each make 180, however they were split into batches.
    EXPECT_EQ(counted, std::uint64_t{3 * kToggles});
}

}  // namespace
