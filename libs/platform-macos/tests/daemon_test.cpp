// The refresh daemon: its triggers, what it publishes, the activations it
// serves and the background catch-up scan, on the stand-in's clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "activation_scene.hpp"
#include "daemon_fixture.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/daemon_catch_up.hpp"
#include "platform_macos/state.hpp"

namespace {

using namespace platform_macos;
using namespace daemon_fixture;
using activation_scene::Scene;
using switcher_core::raw::RawApp;
using switcher_core::raw::RawWindow;

// Turns success into "ok", so that a failed comparison prints the actual error message.
std::string error_text(const activation::Result& result) {
    return result ? std::string("ok") : result.error().to_string();
}

// The id is the window number in decimal, the same form that serves as the key in the activation
// map.
RawWindow raw_window(std::uint32_t number, std::string title) {
    RawWindow window;
    window.id = std::to_string(number);
    window.title = std::move(title);
    return window;
}

// The history is shared with the daemon thread, so the entry is copied out while the lock is held.
// An empty result means that no window was recorded for the application.
std::optional<std::string> last_window_of(const daemon::DaemonCache& cache, const std::string& app_id) {
    auto history = cache.platform_state()->histories.window_mru.lock();
    auto found = history->find(app_id);
    if (found == history->end()) return std::nullopt;
    return found->second;
}

// ---- the thread

class DaemonThread : public ::testing::Test {
protected:
    void SetUp() override {
        scene = activation_scene::build();
        back_element = activation_scene::window_element(scene.target, scene.target_back_window);
        // Only the enumeration (and the catch-up's tokens) move the clock.
        sim::set_uniform_call_cost(std::chrono::nanoseconds(0));
        // A catch-up step is limited by simulated time, so a token must cost something for that
        // limit to be reached.
        sim::set_call_cost("_AXUIElementCreateWithRemoteToken", std::chrono::microseconds(100));
    }

    // The editor (three windows, one on another Space) and mail; the
    // enumeration's index shows in the editor's name. "777" is a window the
    // activation map knows but no application lists.
    enumerate::WindowSnapshot snapshot(int index) const {
        // Builds a fresh snapshot for each enumeration. Applications are keyed by bundle id,
        // windows by number. The back window comes with its element, while the far window has only
        // process and number, the form for a window on another Space. The front window is listed
        // under the editor but has no activation entry.
        enumerate::WindowSnapshot out;
        RawApp editor;
        editor.id = "com.example.editor";
        editor.display_name = "Editor " + std::to_string(index);
        editor.windows = {raw_window(scene.target_front_window, "Front - Editor"),
                          raw_window(scene.target_back_window, "Back - Editor"),
                          raw_window(scene.target_far_window, "Far - Editor")};
        RawApp mail;
        mail.id = "com.example.mail";
        mail.display_name = "Mail";
        out.apps = {editor, mail};
        using Target = enumerate::ActivationTarget;
        out.activation.emplace(editor.id, Target{Target::App{scene.target}});
        out.activation.emplace(mail.id, Target{Target::App{scene.other}});
        out.activation.emplace(
            std::to_string(scene.target_back_window),
            Target{Target::Window{scene.target, back_element}});
        out.activation.emplace(std::to_string(scene.target_far_window),
                               Target{Target::OffSpace{scene.target, scene.target_far_window}});
        out.activation.emplace("777", Target{Target::OffSpace{scene.target, 777}});
        return out;
    }

    // The function refers to the fixture, which outlives the daemon because the daemon is a local
    // of the test body.
    FakeSources::Maker maker() {
        return [this](int index) { return snapshot(index); };
    }

    Scene scene;
    // Fetched once in SetUp, so each snapshot hands out the same element for the back window.
    window_cache::SendElement back_element;
};

TEST_F(DaemonThread, WorkspaceRequestRefreshesPublishesAndRunsOneCatchUpStep) {
    // Must be declared before the daemon: the daemon's thread calls into it, and locals are
    // destroyed in reverse order, so the thread is joined first.
    FakeSources fake(maker());
    testing::internal::CaptureStderr();
    RunningDaemon running(fake);
    // The first wait begins only after the start-up enumeration has been published, so the
    // snapshot can be read without a race.
    running.await_idle(1);
    EXPECT_EQ(running.cache().snapshot()->front().display_name, "Editor 1");

    running.cache().send(daemon::DaemonRequest{daemon::DaemonRequest::Workspace{}});
    running.await_idle(2);
    // Both are fetched before stop(), which destroys the cache. The log is read after stop(), when
    // the thread has ended and can write no more.
    const auto apps = running.cache().snapshot();
    const auto directory = running.cache().directory_snapshot();
    running.stop();
    const std::string log = testing::internal::GetCapturedStderr();

    // One enumeration at start-up and one for the request. Only the second writes a refresh line,
    // as the check for exactly one line shows.
    EXPECT_EQ(fake.enumerations(), 2);
    EXPECT_THAT(fake.thread_names(), testing::Each(std::string("korvel-daemon")));
    EXPECT_EQ(apps->front().display_name, "Editor 2");
    ASSERT_EQ(directory->count("com.example.mail"), 1u);
    EXPECT_EQ(directory->at("com.example.mail"),
              enumerate::ActivationInfo{enumerate::ActivationInfo::App{scene.other}});
    // The off-Space target is published as an ordinary window with process and number.
    EXPECT_EQ(directory->at(std::to_string(scene.target_far_window)),
              (enumerate::ActivationInfo{enumerate::ActivationInfo::Window{scene.target, scene.target_far_window}}));
    EXPECT_THAT(lines_with(log, "korvel[refresh]: "),
                testing::ElementsAre("korvel[refresh]: trigger=workspace took=183.25ms"));
    // The catch-up step visits the first regular application: the editor and its three windows.
    EXPECT_THAT(lines_with(log, "korvel[catch-up]: "),
                testing::ElementsAre("korvel[catch-up]: pid=" + std::to_string(scene.target) + " discovered=3"));
    // The refresh comes first, so the scan for unknown windows does not delay the published list.
    EXPECT_LT(log.find("korvel[refresh]: "), log.find("korvel[catch-up]: "));
}

TEST_F(DaemonThread, EventRefreshCarriesLabelsAndCountWithoutCatchUp) {
    FakeSources fake(maker());
    fake.enumeration_cost = std::chrono::milliseconds(2);
    testing::internal::CaptureStderr();
    RunningDaemon running(fake);
    // The daemon does not merge these two requests: each gets its own refresh and line. The number
    // is what the sender passed in, the count of events it had already gathered, and is only
    // reported.
    running.cache().send(daemon::DaemonRequest{daemon::DaemonRequest::Event{"focus+created", 7}});
    running.cache().send(daemon::DaemonRequest{daemon::DaemonRequest::Event{"title", 1}});
    // Requests are served in order: once this answer is back, both refreshes are done.
    EXPECT_EQ(error_text(running.activate("nothing")), "no activation target known for id \"nothing\"");
    running.stop();
    const std::string log = testing::internal::GetCapturedStderr();

    // Start-up and the two events make three; the activation adds none.
    EXPECT_EQ(fake.enumerations(), 3);
    EXPECT_THAT(lines_with(log, "korvel[refresh]: "),
                testing::ElementsAre("korvel[refresh]: trigger=event(focus+created) coalesced=7 took=2ms",
                                     "korvel[refresh]: trigger=event(title) coalesced=1 took=2ms"));
    EXPECT_THAT(lines_with(log, "korvel[catch-up]: "), testing::IsEmpty());
}

TEST_F(DaemonThread, SafetyNetRefreshesAfter45QuietSeconds) {
    FakeSources fake(maker());
    testing::internal::CaptureStderr();
    RunningDaemon running(fake);
    running.await_idle(1);

    // Requests less than 45 s apart keep postponing the safety net.
    for (int i = 0; i < 3; ++i) {
        // Three rounds of 44 s add up to 132 s, far beyond 45, yet no refresh happens because each
        // request starts the quiet time anew.
        sim::advance(std::chrono::seconds(44));
        EXPECT_FALSE(running.activate("nothing"));
        // Start-up reached wait 1 and each activation leads to the next, so round i ends at wait i
        // + 2. The clock may move only after the daemon waits again, or the step would not count
        // towards the new 45 s.
        running.await_idle(static_cast<std::uint64_t>(i) + 2);
    }
    EXPECT_EQ(fake.enumerations(), 1);

    sim::advance(std::chrono::seconds(45));
    // Wait 4 ran out of time; the daemon refreshed, made its catch-up step and began wait 5.
    running.await_idle(5);
    EXPECT_EQ(fake.enumerations(), 2);
    running.stop();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_THAT(lines_with(log, "korvel[refresh]: "),
                testing::ElementsAre("korvel[refresh]: trigger=safety-net took=183.25ms"));
    // The safety net is followed by a catch-up step like a workspace refresh, unlike an event
    // refresh.
    EXPECT_THAT(lines_with(log, "korvel[catch-up]: "), testing::SizeIs(1));
}

TEST_F(DaemonThread, ActivateServesKnownIdsFromTheLatestEnumeration) {
    FakeSources fake(maker());
    RunningDaemon running(fake);

    // An application id brings the application to the front; the ids further down name single
    // windows.
    EXPECT_EQ(error_text(running.activate("com.example.editor")), "ok");
    EXPECT_EQ(sim::front_pid(), scene.target);

    const std::string back = std::to_string(scene.target_back_window);
    EXPECT_EQ(error_text(running.activate(back)), "ok");
    EXPECT_EQ(sim::focused_window(scene.target), scene.target_back_window);
    // The window is recorded under the application that lists it, found through the latest
    // enumeration rather than through the process.
    EXPECT_EQ(last_window_of(running.cache(), "com.example.editor"), back);

    const std::string far = std::to_string(scene.target_far_window);
    EXPECT_EQ(error_text(running.activate(far)), "ok");
    // Reaching this window means switching to its Space first, so both the Space and the focus are
    // checked.
    EXPECT_EQ(sim::current_space(), scene.far_space);
    EXPECT_EQ(sim::focused_window(scene.target), scene.target_far_window);
    EXPECT_EQ(last_window_of(running.cache(), "com.example.editor"), far);

    // Known to the map but listed by no application, and not found by its
    // number: the application is activated and no last window recorded.
    sim::activate_app(scene.other);
    EXPECT_EQ(error_text(running.activate("777")), "ok");
    EXPECT_EQ(sim::front_pid(), scene.target);
    // Still the far window: the fallback to the application leaves the recorded history as it was.
    EXPECT_EQ(last_window_of(running.cache(), "com.example.editor"), far);
}

TEST_F(DaemonThread, ActivateForAnUnknownIdActivatesNothing) {
    FakeSources fake(maker());
    RunningDaemon running(fake);
    EXPECT_EQ(error_text(running.activate("com.example.gone")),
              "no activation target known for id \"com.example.gone\"");
    // The other application is in front when the scene starts, and it stays there.
    EXPECT_EQ(sim::front_pid(), scene.other);
    EXPECT_EQ(fake.enumerations(), 1);  // an activation is no refresh
}

TEST_F(DaemonThread, PerSpaceWindowsArePublishedOnlyWhileTheLayerIsOn) {
    FakeSources fake(maker());
    cgs::SpaceInfo space;
    space.display_identifier = "Main";
    space.id = scene.far_space;
    // The Space data is set before the daemon starts, because the daemon's thread reads these
    // fields while the test writes them without a lock.
    fake.spaces = {space};
    RawApp on_space;
    on_space.id = "com.example.editor";
    on_space.windows = {raw_window(scene.target_far_window, "Far - Editor")};
    fake.space_windows = {{scene.far_space, {on_space}}};

    RunningDaemon running(fake);
    running.await_idle(1);
    EXPECT_EQ(*running.cache().spaces_snapshot(), fake.spaces);
    // The list of Spaces is published even with the layer off; only their windows are held back.
    EXPECT_TRUE(running.cache().spaces_windows_snapshot()->empty());

    running.cache().set_spaces_layer(true);  // asks for a refresh by itself
    running.await_idle(2);
    EXPECT_EQ(*running.cache().spaces_windows_snapshot(), fake.space_windows);

    running.cache().set_spaces_layer(false);
    // Turning the layer off asks for no refresh, as the count of three calls below confirms, so an
    // event is sent to make the daemon publish again.
    running.cache().send(daemon::DaemonRequest{daemon::DaemonRequest::Event{"focus", 1}});
    running.await_idle(3);
    EXPECT_TRUE(running.cache().spaces_windows_snapshot()->empty());
    EXPECT_EQ(*running.cache().spaces_snapshot(), fake.spaces);

    const auto calls = fake.spaces_calls();
    // One call for each refresh: start-up, layer on, and the event after layer off.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[0].include_windows);
    EXPECT_TRUE(calls[0].titles.empty());
    EXPECT_TRUE(calls[1].include_windows);
    // Titles come from the enumeration of the same refresh and go along only when windows are
    // wanted. Mail adds nothing because it lists no windows, and "777" is missing because no
    // application lists it.
    const daemon::KnownTitles titles = {{std::to_string(scene.target_front_window), "Front - Editor"},
                                        {std::to_string(scene.target_back_window), "Back - Editor"},
                                        {std::to_string(scene.target_far_window), "Far - Editor"}};
    EXPECT_EQ(calls[1].titles, titles);
    EXPECT_FALSE(calls[2].include_windows);
    EXPECT_TRUE(calls[2].titles.empty());
}

// The daemon as start-up runs it: the real enumeration and Space listing of
// the stand-in's built-in desktop.
TEST(DaemonProduction, PublishesTheDesktopAndItsSpaces) {
    sim::reset();
    auto platform = std::make_shared<state::PlatformState>();
    auto [sender, receiver] = daemon::request_channel();
    std::optional<daemon::DaemonCache> cache;
    cache.emplace(sender, platform, daemon::AppList{}, daemon::ActivationDirectory{}, daemon::SpaceList{});
    testing::internal::CaptureStderr();
    // The same platform state goes into the cache and the sources, so both sides work on one set
    // of shared data.
    std::thread thread = daemon::spawn(std::move(receiver), *cache, daemon::production_sources(platform));
    ASSERT_TRUE(sender.wait_for_receiver_waits(1, kPatience));
    cache->set_spaces_layer(true);
    // Turning the layer on triggers a refresh by itself; its end is the daemon's second wait.
    ASSERT_TRUE(sender.wait_for_receiver_waits(2, kPatience));
    const auto apps = cache->snapshot();
    const auto directory = cache->directory_snapshot();
    const auto spaces = cache->spaces_snapshot();
    const auto space_windows = cache->spaces_windows_snapshot();
    // The cache holds a sender too. It and the test's own sender must both go before join(),
    // because the thread ends only when the channel closes. The snapshots taken above remain
    // usable without the cache.
    cache.reset();
    { auto drop = std::move(sender); }
    thread.join();
    testing::internal::GetCapturedStderr();

    const auto finder = std::find_if(apps->begin(), apps->end(), [](const RawApp& a) { return a.id == "com.apple.finder"; });
    ASSERT_NE(finder, apps->end());
    EXPECT_FALSE(finder->windows.empty());
    EXPECT_EQ(directory->count("com.apple.finder"), 1u);
    // A window listed in the snapshot must also be found in the directory under its own id, not
    // just its application.
    EXPECT_EQ(directory->count(finder->windows.front().id), 1u);
    std::vector<std::uint64_t> space_ids;
    for (const auto& space : *spaces) space_ids.push_back(space.id);
    // The identifiers are compared in the order in which the Spaces are listed, not just as a set.
    EXPECT_EQ(space_ids, (std::vector<std::uint64_t>{1, 3, 4, 7, 12}));
    EXPECT_FALSE(space_windows->empty());
}

// ---- catch-up steps, called directly

class DaemonCatchUp : public ::testing::Test {
protected:
    void SetUp() override {
        activation_scene::clear_desktop();
        // 100 µs a token and nothing else: one 250 ms step tries 2500 element ids.
        sim::set_uniform_call_cost(std::chrono::nanoseconds(0));
        sim::set_call_cost("_AXUIElementCreateWithRemoteToken", std::chrono::microseconds(100));
    }

    // The default policy of 0 makes a regular application, the kind that catch-up visits.
    pid_t launch(const char* bundle, std::int64_t policy = 0) {
        sim::AppSpec app;
        app.bundle_id = bundle;
        app.policy = policy;
        return sim::launch_app(app);
    }

    // Runs one step on the calling thread, so the capture holds all its output and no waiting is
    // needed. The counter belongs to the caller and carries the turn from one step to the next.
    std::vector<std::string> tick_lines(std::uint64_t& counter) {
        testing::internal::CaptureStderr();
        daemon::run_background_catch_up_tick(platform.catch_up_progress, platform.window_cache,
                                             platform.candidate_ids, counter);
        return lines_with(testing::internal::GetCapturedStderr(), "korvel[catch-up]: ");
    }
    std::uint64_t progress(pid_t pid) { return daemon::catch_up_progress(platform.catch_up_progress, pid); }

    state::PlatformState platform;
};

TEST_F(DaemonCatchUp, DiscoversAWindowOnAnotherSpaceOverSeveralSteps) {
    const pid_t pid = launch("com.example.far");
    auto far = activation_scene::window_on(u"Far away", activation_scene::other_space());
    // Each step moves the progress by 250 ms / 100 µs = 2500 ids: 2500, 5000, then 7500. Id 6000
    // is therefore met in the third step.
    far.element_id = 6000;  // beyond what two steps reach
    const std::uint32_t number = sim::open_window(pid, far);
    const std::string none = "korvel[catch-up]: pid=" + std::to_string(pid) + " discovered=0";
    const std::string one = "korvel[catch-up]: pid=" + std::to_string(pid) + " discovered=1";

    std::uint64_t counter = 0;
    EXPECT_THAT(tick_lines(counter), testing::ElementsAre(none));
    EXPECT_EQ(progress(pid), 2500u);
    // The window exists from the start but stays unknown until a step reaches its element id.
    EXPECT_FALSE(cgs::candidate_id(platform.candidate_ids, pid, number));
    EXPECT_THAT(tick_lines(counter), testing::ElementsAre(none));
    EXPECT_EQ(progress(pid), 5000u);
    EXPECT_THAT(tick_lines(counter), testing::ElementsAre(one));
    EXPECT_EQ(progress(pid), 7500u);
    EXPECT_EQ(counter, 3u);

    // The find is stored in two places: the element id by process and window number, and the
    // element itself in the window cache.
    EXPECT_EQ(cgs::candidate_id(platform.candidate_ids, pid, number), 6000u);
    EXPECT_TRUE(platform.window_cache.lookup(pid, number));
    // Already known: found again but not counted; progress still moves on.
    daemon::set_catch_up_progress(platform.catch_up_progress, pid, 5900);
    EXPECT_THAT(tick_lines(counter), testing::ElementsAre(none));
    // Progress set back to 5900 makes the step pass 6000 again; 5900 + 2500 = 8400.
    EXPECT_EQ(progress(pid), 8400u);
}

TEST_F(DaemonCatchUp, StepsReleaseWhatTheyDoNotKeep) {
    const pid_t pid = launch("com.example.far");
    sim::open_window(pid, activation_scene::window_on(u"Far away", activation_scene::other_space()));
    std::uint64_t counter = 0;
    tick_lines(counter);  // the found window's element now lives in the window element cache
    // Measured after the first step, whose find is meant to stay alive in the cache and would
    // otherwise look like a leak.
    const auto before = sim::object_stats();
    tick_lines(counter);
    const auto after = sim::object_stats();
    // The second step makes many more elements and keeps none, so the number of live objects must
    // not change; the other counter shows that none was released twice.
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.double_releases, before.double_releases);
}

TEST_F(DaemonCatchUp, VisitsRegularApplicationsInTurn) {
    const pid_t a = launch("com.example.a");
    launch("com.example.helper", 1);  // accessory: never scanned
    const pid_t b = launch("com.example.b");
    const pid_t c = launch("com.example.c");
    std::vector<std::string> seen;
    std::uint64_t counter = 0;
    // Ten steps over three applications: three full rounds, and the tenth is back at the first.
    // Launch order decides the turn, and the accessory takes no place in it.
    for (int i = 0; i < 10; ++i) {
        for (auto& line : tick_lines(counter)) seen.push_back(line);
    }
    std::vector<std::string> expected;
    for (pid_t pid : {a, b, c, a, b, c, a, b, c, a}) {
        expected.push_back("korvel[catch-up]: pid=" + std::to_string(pid) + " discovered=0");
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(DaemonCatchUp, NothingToScanWritesNothing) {
    std::uint64_t counter = 0;
    EXPECT_THAT(tick_lines(counter), testing::IsEmpty());
    // Without an application to visit the turn is not used up, so the counter stays at zero.
    EXPECT_EQ(counter, 0u);
}

TEST_F(DaemonCatchUp, ProgressWrapsAtTwentyMillion) {
    const pid_t pid = launch("com.example.a");
    daemon::set_catch_up_progress(platform.catch_up_progress, pid, 19'999'000);
    std::uint64_t counter = 0;
    tick_lines(counter);
    // 19,999,000 + 2500 = 20,001,500, which wraps to 1500: the step carries its remainder over
    // instead of stopping at the limit.
    EXPECT_EQ(progress(pid), 1500u);
}

TEST_F(DaemonCatchUp, WithoutRemoteTokensNothingIsScanned) {
    // Runs in a newly started process, because a symbol found by an earlier test would stay
    // resolved and hiding it would have no effect. In the child the step still writes its line and
    // uses up the turn, but progress stays at 0, so no ids are skipped.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sim::hide_symbol("_AXUIElementCreateWithRemoteToken");
            const pid_t pid = launch("com.example.a");
            std::uint64_t counter = 0;
            const auto lines = tick_lines(counter);
            const bool ok = lines == std::vector<std::string>{"korvel[catch-up]: pid=" + std::to_string(pid) +
                                                              " discovered=0"} &&
                            progress(pid) == 0 && counter == 1 &&
                            sim::call_count("_AXUIElementCreateWithRemoteToken") == 0;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
