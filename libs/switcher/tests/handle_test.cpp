// The controller's start-up over the stand-in: the threads it starts, the
// live settings behind the handle and the keyboard tap driving the worker.
// Start-up wires process-wide things (the window-event thread, the observers),
// so each case that starts the switcher runs in a fresh copy of the program.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "../../platform-macos/tests/sim_support.hpp"
#include "gesture_support.hpp"
#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"
#include "macos_sys/host/threads.hpp"
#include "switcher/handle.hpp"
#include "switcher/platform_permissions.hpp"
#include "worker_fixture.hpp"

namespace switcher::platform {
namespace {

using namespace switcher::testing;
using bindings::ModifierKey;
using platform_macos::test::in_fresh_process;
using switcher_core::raw::ApplicationGrouping;
using switcher_core::raw::SearchLayout;
using worker_fixture::FakeShell;
using worker_fixture::json;

constexpr std::uint64_t kCmd = platform_macos::gesture::kFlagCommand;
constexpr std::uint16_t kTab = 48;
constexpr std::uint16_t kKeyA = 0;

const std::string kInitLine =
    "korvel[switcher]: SwitcherHandle::init() initial_show_preview_popover=false initial_show_settings_entry=false "
    "initial_enable_spaces_layer=false";
const std::string kNotMainLine =
    "korvel[daemon]: SwitcherHandle::init() not on the main thread -- NSWorkspace notifications were NOT wired up; "
    "the daemon still refreshes via its periodic safety net.";
const std::string kTapRefusedLine =
    "korvel: gesture listener did not start (failed to create the CGEventTap (missing Accessibility/Input "
    "Monitoring permission?)); grant Accessibility (and Input Monitoring) permission in System Settings > Privacy & "
    "Security, then use the settings view's \"Retry\" button (no app restart needed). The "
    "switcher_next/prev/expand/collapse/dismiss/show commands still work for manual testing in the meantime.";

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SwitcherStartUp : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        const auto problem =
            sim::load_scene_json(worker_fixture::scene(worker_fixture::three_apps(), 5000001));
        ASSERT_FALSE(problem) << *problem;
        sim::test_host::drain_main_queue();
        sim::clear_calls();
        sim::clear_key_deliveries();
    }

    StartOptions options() {
        StartOptions o;
        o.log = log.sink();
        o.services = [calls = calls](std::shared_ptr<shell::Shell> app) {
            return worker_fixture::fake_services(std::static_pointer_cast<FakeShell>(app), calls);
        };
        o.extension_bridge_port = 0;
        return o;
    }

    std::shared_ptr<SwitcherHandle> start(InitialSettings settings = {}) {
        return SwitcherHandle::init(shell, std::move(settings), options());
    }

    // Waits for the worker to have sent `count` snapshots.
    bool snapshots_reach(std::size_t count) const {
        return eventually([&] { return shell->sent() >= count; });
    }

    static void press(std::uint64_t modifier, std::uint16_t key) {
        sim::post_flags_changed(modifier);
        sim::type_key(key, modifier);
        sim::post_flags_changed(0);
    }

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<worker_fixture::Calls> calls = std::make_shared<worker_fixture::Calls>();
    LogRecorder log;
};

TEST_F(SwitcherStartUp, TheShortcutOpensASessionFromTheFirstEnumerationAndItsReleaseCloses) {
    if (!in_fresh_process()) return;
    auto handle = start();
    const auto lines = log.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kInitLine);
    EXPECT_TRUE(contains(lines, "korvel[gesture]: GestureListener::start(HotkeyBinding { modifier: Command, "
                                "key_code: 48 }) succeeded -- CGEventTap created"));
    EXPECT_FALSE(contains(lines, kNotMainLine));
    EXPECT_TRUE(handle->gesture_running());
    EXPECT_EQ(sim::call_count("NSWorkspace_addObserverForName"), 4u);

    press(kCmd, kTab);  // Show, Next, release
    ASSERT_TRUE(snapshots_reach(3));
    {
        std::lock_guard lock(calls->mutex);
        EXPECT_EQ(calls->closes.size(), 1u);
    }
    const auto states = shell->states();
    ASSERT_EQ(states.size(), 3u) << "the opening snapshot, the one after Next, the closed one";
    std::vector<std::string> top;
    for (const auto& e : states[0]["rows"][0]["entries"]) top.push_back(e["id"]);
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"301", "com.example.alpha", "com.example.beta"}));
    EXPECT_EQ(states[1]["rows"][0]["selectedIndex"], 1);
    EXPECT_EQ(states[2]["visible"], false);
    // Where the system allows it, the worker runs ahead of ordinary work.
    bool allowed = false;
    std::thread([&] { allowed = sys::host::make_current_thread_interactive(); }).join();
    for (const int policy : shell->emit_policies()) {
        EXPECT_EQ(policy, allowed ? SCHED_FIFO | SCHED_RESET_ON_FORK : SCHED_OTHER);
    }
}

TEST_F(SwitcherStartUp, AwayFromTheMainThreadTheObserversAreLeftOutAndSaidSo) {
    if (!in_fresh_process()) return;
    std::shared_ptr<SwitcherHandle> handle;
    std::thread elsewhere([&] { handle = start(); });
    elsewhere.join();
    EXPECT_TRUE(contains(log.take(), kNotMainLine));
    EXPECT_EQ(sim::call_count("NSWorkspace_addObserverForName"), 0u);
    // The rest started all the same.
    EXPECT_TRUE(handle->gesture_running());
    ASSERT_TRUE(handle->worker_tx().send(worker::SwitcherCommand::of(worker::CommandKind::Show)));
    EXPECT_TRUE(snapshots_reach(1));
}

TEST_F(SwitcherStartUp, AccessorsAnswerTheStartValuesAndTheWorkerSeesChangesWithoutAMessage) {
    if (!in_fresh_process()) return;
    InitialSettings initial;
    initial.config.application_grouping = ApplicationGrouping::Ungrouped;
    initial.config.search_layout = SearchLayout::List;
    initial.binding = {ModifierKey::Control, 49};
    initial.lane_bindings = {{LaneTarget::WindowsLane, {ModifierKey::Option, 18}}};
    initial.show_preview_popover = true;
    initial.settings_window_size = WindowSize{1200, 800};
    auto handle = start(initial);

    EXPECT_EQ(log.take().front(),
              "korvel[switcher]: SwitcherHandle::init() initial_show_preview_popover=true "
              "initial_show_settings_entry=false initial_enable_spaces_layer=false");
    EXPECT_EQ(handle->config(), initial.config);
    EXPECT_EQ(handle->hotkey_binding(), initial.binding);
    EXPECT_EQ(handle->lane_bindings(), initial.lane_bindings);
    EXPECT_FALSE(handle->show_settings_entry());
    EXPECT_TRUE(handle->show_preview_popover());
    EXPECT_FALSE(handle->enable_spaces_layer());
    EXPECT_EQ(handle->settings_window_size(), initial.settings_window_size);
    EXPECT_FALSE(handle->daemon().spaces_layer());

    GroupingConfig changed = initial.config;
    changed.application_grouping = ApplicationGrouping::Grouped;
    handle->set_config(changed);
    handle->set_show_settings_entry(true);
    handle->set_show_preview_popover(false);
    handle->set_enable_spaces_layer(true);
    handle->set_settings_window_size(std::nullopt);
    EXPECT_EQ(handle->config(), changed);
    EXPECT_TRUE(handle->show_settings_entry());
    EXPECT_FALSE(handle->show_preview_popover());
    EXPECT_TRUE(handle->enable_spaces_layer());
    EXPECT_EQ(handle->settings_window_size(), std::nullopt);
    EXPECT_FALSE(handle->daemon().spaces_layer()) << "the command that changes it tells the daemon";
    handle->set_enable_spaces_layer(false);  // its mode groups would take the top row

    // The settings entry shows up at the next Show; the main shortcut is the new one.
    press(platform_macos::gesture::kFlagControl, 49);
    ASSERT_TRUE(snapshots_reach(1));
    const json first = shell->states().front();
    EXPECT_EQ(first["rows"][0]["entries"].back()["id"], "__korvel_settings__");
}

// A worker left running past its handle would still be writing snapshots
// while the process tears down what it reads.
TEST_F(SwitcherStartUp, DroppingTheHandleEndsTheWorkerBeforeItReturns) {
    if (!in_fresh_process()) return;
    auto handle = start();
    const worker::WorkerSender tx = handle->worker_tx();
    ASSERT_TRUE(tx.send(worker::SwitcherCommand::of(worker::CommandKind::Show)));
    handle.reset();
    EXPECT_FALSE(tx.send(worker::SwitcherCommand::of(worker::CommandKind::Show))) << "the worker's receiver is gone";
}

TEST_F(SwitcherStartUp, TheLivePreviewRunsBesideAnOpenSessionUnderItsOwnSettings) {
    if (!in_fresh_process()) return;
    auto handle = start();  // stored: applications grouped
    ASSERT_TRUE(handle->worker_tx().send(worker::SwitcherCommand::of(worker::CommandKind::Show)));
    ASSERT_TRUE(snapshots_reach(1));

    SettingsPreviewBuild unsaved;
    unsaved.config.application_grouping = ApplicationGrouping::Ungrouped;
    unsaved.show_settings_entry = true;
    const json built = json::parse(dto::to_json_text(handle->settings_preview().build(unsaved)));
    std::vector<std::string> ids;
    for (const auto& e : built["rows"][0]["entries"]) ids.push_back(e["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"101", "102", "201", "202", "301", "__korvel_settings__"}));
    const json clicked = json::parse(
        dto::to_json_text(handle->settings_preview().navigate(worker::SwitcherCommand::select_at(0, 4))));
    EXPECT_EQ(clicked["rows"][0]["selectedIndex"], 4);

    // Nothing of it reached the pages or the stored settings, and the open
    // session goes on from where it was.
    EXPECT_EQ(shell->sent(), 1u);
    EXPECT_EQ(handle->config(), GroupingConfig{});
    EXPECT_FALSE(handle->show_settings_entry());
    ASSERT_TRUE(handle->worker_tx().send(worker::SwitcherCommand::of(worker::CommandKind::Next)));
    ASSERT_TRUE(snapshots_reach(2));
    const json next = shell->states().back();
    EXPECT_EQ(next["rows"][0]["entries"].size(), 3u);
    EXPECT_EQ(next["rows"][0]["selectedIndex"], 1);
}

TEST_F(SwitcherStartUp, ALaneShortcutOpensTheSessionOnItsLane) {
    if (!in_fresh_process()) return;
    InitialSettings initial;
    initial.lane_bindings = {{LaneTarget::WindowsLane, {ModifierKey::Option, 18}}};
    auto handle = start(initial);
    press(platform_macos::gesture::kFlagOption, 18);
    ASSERT_TRUE(snapshots_reach(1));
    const json opened = shell->states().front();
    EXPECT_EQ(opened["visible"], true);
    EXPECT_EQ(opened["depth"], 1) << "the windows of the selected application";
}

TEST_F(SwitcherStartUp, EnabledSpacesLayerFillsThePerSpacePartWithoutWaitingForTheSafetyNet) {
    if (!in_fresh_process()) return;
    InitialSettings initial;
    initial.enable_spaces_layer = true;
    auto handle = start(initial);
    EXPECT_TRUE(handle->daemon().spaces_layer());
    // Only the request start-up sent can fill it: the clock does not move, so
    // the daemon's periodic refresh never comes.
    EXPECT_TRUE(eventually([&] { return !handle->daemon().spaces_windows_snapshot()->empty(); }));
    const auto snapshot = handle->debug_snapshot();
    ASSERT_FALSE(snapshot.spaces.empty());
    EXPECT_FALSE(snapshot.spaces.front().apps.empty());
}

TEST_F(SwitcherStartUp, DisabledSpacesLayerLeavesThePerSpacePartEmpty) {
    if (!in_fresh_process()) return;
    auto handle = start();
    EXPECT_FALSE(handle->daemon().spaces_layer());
    // The worker answers after serving everything sent before; the daemon has
    // had no request, so the per-Space map is still the empty one.
    const auto snapshot = handle->debug_snapshot();
    EXPECT_EQ(snapshot.windows_mode_apps.size(), 3u);
    ASSERT_EQ(snapshot.spaces.size(), 3u);
    for (const auto& space : snapshot.spaces) EXPECT_TRUE(space.apps.empty()) << space.id;
    EXPECT_TRUE(handle->daemon().spaces_windows_snapshot()->empty());
}

// Without the permissions the switcher still starts; the permission thread
// asks, and once they are granted the shortcut works without a restart.
TEST_F(SwitcherStartUp, WithoutPermissionsTheHandleComesBackWithoutATapUntilThePermissionThreadStartsIt) {
    if (!in_fresh_process()) return;
    sim::set_input_monitoring(sys::kIOHIDAccessTypeUnknown);
    auto handle = start();
    EXPECT_FALSE(handle->gesture_running());
    EXPECT_TRUE(contains(log.take(), kTapRefusedLine));
    press(kCmd, kTab);
    EXPECT_EQ(shell->sent(), 0u);

    // The page's commands still reach the worker.
    ASSERT_TRUE(handle->worker_tx().send(worker::SwitcherCommand::of(worker::CommandKind::Show)));
    ASSERT_TRUE(snapshots_reach(1));
    ASSERT_TRUE(handle->worker_tx().send(worker::SwitcherCommand::of(worker::CommandKind::Cancel)));
    ASSERT_TRUE(snapshots_reach(2));

    // The permission thread asks on the main thread; the user grants it while
    // the dialog is up, and the tap starts without a restart of the program.
    ensure_permissions_then_retry(handle->gestures());
    ASSERT_TRUE(eventually([] { return sim::test_host::main_queue().pending() > 0; }));
    sim::set_input_monitoring(sys::kIOHIDAccessTypeGranted);
    ASSERT_TRUE(eventually([&] {
        sim::test_host::drain_main_queue();
        return handle->gesture_running();
    }));
    EXPECT_TRUE(eventually([&] { return contains(log.lines_so_far(), "korvel[permissions]: retry_gesture() succeeded, listener is running"); }));
    press(kCmd, kTab);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(calls->mutex);
        return calls->closes.size() == 1;
    }));
}

// A session the page closes ends in the tap too: typing reaches the
// application again instead of feeding a search that no longer exists.
TEST_F(SwitcherStartUp, APageCloseEndsTheTapsSearchSession) {
    if (!in_fresh_process()) return;
    auto handle = start();
    ASSERT_TRUE(handle->gesture_running());
    sim::post_flags_changed(kCmd);
    sim::type_key(kTab, kCmd);   // Show, Next
    sim::type_key(kKeyA, kCmd);  // a search begins
    sim::post_flags_changed(0);
    ASSERT_TRUE(snapshots_reach(3));
    sim::clear_key_deliveries();
    sim::type_key(kKeyA);
    const auto during = swallowed();
    ASSERT_FALSE(during.empty());
    EXPECT_TRUE(during.front()) << "the search takes the key press";
    ASSERT_TRUE(snapshots_reach(4));

    ASSERT_TRUE(handle->worker_tx().send(worker::SwitcherCommand::of(worker::CommandKind::Cancel)));
    ASSERT_TRUE(snapshots_reach(5));
    EXPECT_EQ(shell->last_state()["visible"], false);
    sim::type_key(kKeyA);
    EXPECT_EQ(swallowed(), (std::vector<bool>{false, false})) << "typing reaches the application again";
}

// The shell's command handlers run on many threads at once: settings change,
// page commands go to the worker (whose closes reach the tap), the debug
// snapshot is asked for and the tap restarts, all while the worker reads the
// settings it shares with the handle.
class SwitcherHandleThreads : public SwitcherStartUp {};

TEST_F(SwitcherHandleThreads, SettingsCommandsSnapshotsAndRestartsAtOnce) {
    if (!in_fresh_process()) return;
    auto handle = start();
    constexpr int kRounds = 40;
    const HotkeyBinding cmd_tab{ModifierKey::Command, kTab};
    const HotkeyBinding ctl_space{ModifierKey::Control, 49};
    GroupingConfig list;
    list.search_layout = SearchLayout::List;

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            handle->set_config(i % 2 ? list : GroupingConfig{});
            handle->set_show_settings_entry(i % 2 == 0);
            handle->set_show_preview_popover(i % 3 == 0);
            handle->set_settings_window_size(WindowSize{static_cast<std::uint32_t>(i), 600});
        }
        handle->set_config(list);
    });
    threads.emplace_back([&] {
        using worker::CommandKind;
        using worker::SwitcherCommand;
        for (int i = 0; i < kRounds; ++i) {
            for (auto c : {SwitcherCommand::of(CommandKind::Show), SwitcherCommand::of(CommandKind::Next),
                           SwitcherCommand::search_input(U'b'), SwitcherCommand::of(CommandKind::Cancel)}) {
                EXPECT_TRUE(handle->worker_tx().send(c));
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(handle->debug_snapshot().windows_mode_apps.size(), 3u);
            (void)handle->config();
            (void)handle->settings_window_size();
            (void)handle->gesture_running();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 6; ++i) EXPECT_EQ(handle->start_gesture(i % 2 ? cmd_tab : ctl_space), std::nullopt);
    });
    for (auto& t : threads) t.join();

    EXPECT_EQ(handle->config(), list);
    EXPECT_EQ(handle->settings_window_size(), (WindowSize{kRounds - 1, 600}));
    EXPECT_EQ(handle->hotkey_binding(), cmd_tab);
    EXPECT_TRUE(handle->gesture_running());
    EXPECT_EQ(sim::live_event_taps(), 1);
    // Served in order after everything sent before it.
    EXPECT_EQ(handle->debug_snapshot().grouping_config, list);
    EXPECT_EQ(shell->last_state()["visible"], false) << "the last command was a close";
}

// ---- The debug snapshot's bounded wait, without starting the switcher.

TEST(DebugSnapshotRequest, AnUnreachableOrSilentWorkerGivesTheEmptySnapshot) {
    const dto::DebugSnapshotDto empty = empty_debug_snapshot();
    EXPECT_EQ(empty.generated_at_unix_ms, 0u);
    EXPECT_TRUE(empty.windows_mode_apps.empty());
    EXPECT_TRUE(empty.spaces.empty());
    EXPECT_EQ(empty.grouping_config, GroupingConfig{});
    constexpr auto wait = std::chrono::seconds(5);

    {
        SCOPED_TRACE("worker gone");
        LogRecorder log;
        auto channel = worker::worker_channel();
        { auto gone = std::move(channel.second); }
        EXPECT_EQ(request_debug_snapshot(channel.first, wait, log.sink()), empty);
        EXPECT_EQ(log.size(), 0u);
    }
    {
        SCOPED_TRACE("worker drops the request");
        LogRecorder log;
        auto channel = worker::worker_channel();
        std::thread worker([&channel] { (void)channel.second.recv_timeout(std::chrono::hours(1)); });
        EXPECT_EQ(request_debug_snapshot(channel.first, wait, log.sink()), empty);
        worker.join();
        EXPECT_EQ(log.size(), 0u);
    }
    {
        SCOPED_TRACE("worker answers");
        LogRecorder log;
        auto channel = worker::worker_channel();
        dto::DebugSnapshotDto answer;
        answer.generated_at_unix_ms = 1234;
        std::thread worker([&channel, &answer] {
            auto received = channel.second.recv_timeout(std::chrono::hours(1));
            auto& request = std::get<worker::DebugSnapshotRequest>(std::get<worker::WorkerMessage>(received));
            request.reply.send(answer);
        });
        EXPECT_EQ(request_debug_snapshot(channel.first, wait, log.sink()), answer);
        worker.join();
    }
}

TEST(DebugSnapshotRequest, AStuckWorkerHoldsTheCallerOnlyUntilTheBound) {
    sim::reset();
    LogRecorder log;
    auto channel = worker::worker_channel();
    auto& rx = channel.second;
    dto::DebugSnapshotDto result;
    result.generated_at_unix_ms = 1;
    std::thread caller(
        [&result, &log, tx = channel.first] { result = request_debug_snapshot(tx, std::chrono::seconds(5), log.sink()); });

    // The worker takes the request and never answers; the clock moves on only
    // once the caller waits for the answer.
    auto received = rx.recv_timeout(std::chrono::hours(1));
    auto* message = std::get_if<worker::WorkerMessage>(&received);
    ASSERT_NE(message, nullptr);
    auto& held = std::get<worker::DebugSnapshotRequest>(*message);
    const bool waiting = held.reply.wait_for_receiver_waits(1, std::chrono::seconds(10));
    sim::advance(std::chrono::seconds(5));
    caller.join();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(result, empty_debug_snapshot());
    EXPECT_EQ(log.take(), std::vector<std::string>{"korvel[switcher]: debug_snapshot: the worker did not answer "
                                                   "within 5s; answering the empty snapshot"});
}

}  // namespace
}  // namespace switcher::platform
