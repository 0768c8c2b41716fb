/*
 * Checks the way from key events to switcher commands, first as a plain mapping and then through a
 * GestureControl listening on the simulated event tap. The control tests post modifier and key
 * events, then compare the commands sent, the keys swallowed and the lines logged. Much of the
 * checking concerns restarts: which bindings the new tap obeys, which ones the control stores, and
 * what is left after a failed or overlapping start. The recorders are emptied between steps, so
 * each comparison covers just the events posted since.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "gesture_support.hpp"
#include "macos_sim/control.hpp"
#include "switcher/platform_gesture.hpp"

namespace switcher::platform {
namespace {

using namespace switcher::testing;
using bindings::ModifierKey;
using platform_macos::gesture::GestureListener;
using C = CommandKind;
using K = GestureEvent::Kind;

constexpr std::uint64_t kCmd = platform_macos::gesture::kFlagCommand;
constexpr std::uint64_t kOpt = platform_macos::gesture::kFlagOption;
constexpr std::uint64_t kCtl = platform_macos::gesture::kFlagControl;
constexpr std::uint16_t kTab = 48;
constexpr std::uint16_t kSpace = 49;
constexpr std::uint16_t kKey1 = 18;
constexpr std::uint16_t kKey2 = 19;

constexpr HotkeyBinding cmd_tab{ModifierKey::Command, kTab};
constexpr HotkeyBinding ctl_space{ModifierKey::Control, kSpace};

// Expected both as the error returned by a refused start and inside the line logged for it.
const std::string kTapRefused = "failed to create the CGEventTap (missing Accessibility/Input Monitoring permission?)";

TEST(GestureCommands, EveryGestureMapsToItsWorkerCommand) {
    struct Row {
        GestureEvent event;
        SwitcherCommand command;
    };
    // This command carries a character besides its kind, so it is filled in by hand. The accented
    // letter checks that a code point outside ASCII arrives whole.
    SwitcherCommand typed = cmd(C::SearchInput);
    typed.character = U'\u00e9';
    const Row rows[] = {
        {GestureEvent(K::Started), cmd(C::Show)},
        {GestureEvent::started_at(LaneTarget::SpacesLane), cmd_lane(C::ShowLane, LaneTarget::SpacesLane)},
        {GestureEvent::jump_to_lane(LaneTarget::ModeSelector), cmd_lane(C::JumpToLane, LaneTarget::ModeSelector)},
        {GestureEvent(K::Next), cmd(C::Next)},
        {GestureEvent(K::Prev), cmd(C::Prev)},
        {GestureEvent(K::NextIncludingPinned), cmd(C::NextIncludingPinned)},
        {GestureEvent(K::PrevIncludingPinned), cmd(C::PrevIncludingPinned)},
        {GestureEvent(K::Expand), cmd(C::Expand)},
        {GestureEvent(K::Collapse), cmd(C::Collapse)},
        {GestureEvent::search_input(U'\u00e9'), typed},
        {GestureEvent(K::SearchBackspace), cmd(C::SearchBackspace)},
        {GestureEvent(K::Released), cmd(C::Dismiss)},
        {GestureEvent(K::Cancelled), cmd(C::Cancel)},
    };
    // Relies on Cancelled being the last kind and on the values running from 0: the 13 rows need
    // it to be 12. A kind inserted before it without a row fails here, but one added after it
    // would go unnoticed.
    ASSERT_EQ(std::size(rows), static_cast<std::size_t>(K::Cancelled) + 1) << "one row per gesture";
    for (const auto& row : rows) EXPECT_EQ(command_for(row.event), row.command) << to_string(row.event);
}

TEST(GestureCommands, CallbackSendsEachEventsCommandAndLogsIt) {
    CommandRecorder commands;
    LogRecorder log;
    auto callback = on_gesture_event(commands.sink(), log.sink());
    callback(GestureEvent::started_at(LaneTarget::AppRow));
    callback(GestureEvent::search_input(U'a'));
    callback(GestureEvent(K::Released));
    // The log names the gesture and not the command made from it: Released is logged while Dismiss
    // is sent.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"korvel[gesture]: event received: StartedAt { lane: AppRow }",
                                                    "korvel[gesture]: event received: SearchInput('a')",
                                                    "korvel[gesture]: event received: Released"}));
    SwitcherCommand typed = cmd(C::SearchInput);
    typed.character = U'a';
    EXPECT_EQ(commands.take(),
              (std::vector<SwitcherCommand>{cmd_lane(C::ShowLane, LaneTarget::AppRow), typed, cmd(C::Dismiss)}));
}

class GestureControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::clear_key_deliveries();
    }

    std::unique_ptr<GestureControl> make(HotkeyBinding main = cmd_tab, LaneBindings lanes = {},
                                         StartListener start = {}) {
        // An empty start leaves the choice of listener to GestureControl. The two options after it
        // stay empty too, so a test that needs one builds its control itself.
        return std::make_unique<GestureControl>(main, std::move(lanes), commands.sink(),
                                                GestureControl::Options{log.sink(), std::move(start), {}, {}});
    }

    // Presses and releases a shortcut as the user does.
    static void press(std::uint64_t modifier, std::uint16_t key) {
        // The order matters: the modifier goes down before the key and comes up after it, because
        // its release is what ends the session. This posts four events: modifier down, key down,
        // key up, modifier up.
        sim::post_flags_changed(modifier);
        sim::type_key(key, modifier);
        sim::post_flags_changed(0);
    }

    static std::string started(const HotkeyBinding& b) {
        return "korvel[gesture]: GestureListener::start(" + bindings::to_string(b) + ") succeeded -- CGEventTap created";
    }

    // Fixture members outlive the control, which is a local of the test body, so the sinks stay
    // valid for as long as its tap can use them.
    CommandRecorder commands;
    LogRecorder log;
};

TEST_F(GestureControlTest, EveryTapItStartsReportsTheModifiersOfItsShortcut) {
    std::vector<bool> held;  // written on the tap thread, read once each poster has returned
    // Built directly because make() leaves the modifier callback empty.
    auto control = std::make_unique<GestureControl>(
        cmd_tab, LaneBindings{}, commands.sink(),
        GestureControl::Options{log.sink(), {}, [&held](bool h) { held.push_back(h); }, {}});
    ASSERT_EQ(control->start_gesture(cmd_tab), std::nullopt);
    sim::post_flags_changed(kCmd);
    sim::post_flags_changed(0);
    // The second tap must report to the same callback, although the callback was given only once,
    // at construction.
    ASSERT_EQ(control->start_gesture(ctl_space), std::nullopt);
    sim::post_flags_changed(kCmd);  // no longer a shortcut's modifier
    sim::post_flags_changed(0);
    sim::post_flags_changed(kCtl);
    sim::post_flags_changed(0);
    // The first pair comes from Command under the first binding, the second from Control under the
    // new one. The Command press in between adds nothing.
    EXPECT_EQ(held, (std::vector<bool>{true, false, true, false}));
}

TEST_F(GestureControlTest, RebindingMakesTheNewKeysOpenASessionAndTheOldOnesPassThrough) {
    auto control = make();
    // Constructing the control stores the binding but creates no tap; that waits for
    // start_gesture.
    EXPECT_FALSE(control->gesture_running());
    ASSERT_EQ(control->start_gesture(cmd_tab), std::nullopt);
    EXPECT_TRUE(control->gesture_running());
    press(kCmd, kTab);
    // A single Tab press both opens the switcher and moves one step, hence Show and Next; letting
    // go of Command gives Dismiss.
    EXPECT_EQ(commands.take(), (std::vector<SwitcherCommand>{cmd(C::Show), cmd(C::Next), cmd(C::Dismiss)}));

    ASSERT_EQ(control->start_gesture_with_bindings(ctl_space, {}), std::nullopt);
    EXPECT_EQ(control->hotkey_binding(), ctl_space);
    EXPECT_EQ(sim::live_event_taps(), 1) << "the old tap is gone";
    // Drops the deliveries of the first press, so the next check sees just the four events of the
    // old shortcut.
    sim::clear_key_deliveries();

    press(kCmd, kTab);
    EXPECT_TRUE(commands.take().empty());
    EXPECT_EQ(swallowed(), (std::vector<bool>{false, false, false, false})) << "the app gets Command-Tab";

    press(kCtl, kSpace);
    EXPECT_EQ(commands.take(), (std::vector<SwitcherCommand>{cmd(C::Show), cmd(C::Next), cmd(C::Dismiss)}));
    // One entry per event of press(): only the key down is kept from the app, while the key up and
    // both modifier changes pass through.
    EXPECT_EQ(swallowed(), (std::vector<bool>{false, true, false, false}));

    const auto lines = log.take();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], started(cmd_tab));
    // Searched for rather than indexed, since the event lines of the first press lie between the
    // two start lines.
    EXPECT_NE(std::find(lines.begin(), lines.end(), started(ctl_space)), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "korvel[gesture]: event received: Started"), lines.end());
}

TEST_F(GestureControlTest, LaneShortcutsOpenTheirLaneAndStartGestureUsesTheStoredMap) {
    auto control = make(cmd_tab, {{LaneTarget::WindowsLane, {ModifierKey::Option, kKey1}}});
    ASSERT_EQ(control->start_gesture(cmd_tab), std::nullopt);
    sim::post_flags_changed(kOpt);
    sim::type_key(kKey1, kOpt);
    sim::type_key(kKey1, kOpt);
    sim::post_flags_changed(0);
    // Unlike the main shortcut, the first press of a lane shortcut opens the lane without a step.
    // Next comes from the second press.
    EXPECT_EQ(commands.take(), (std::vector<SwitcherCommand>{cmd_lane(C::ShowLane, LaneTarget::WindowsLane),
                                                            cmd(C::Next), cmd(C::Dismiss)}));

    // A new lane map reaches the tap with the restart that carries it; the caller stores it.
    const LaneBindings lanes = {{LaneTarget::SpacesLane, {ModifierKey::Option, kKey2}}};
    ASSERT_EQ(control->start_gesture_with_bindings(cmd_tab, lanes), std::nullopt);
    EXPECT_EQ(control->lane_bindings().count(LaneTarget::WindowsLane), 1u) << "the restart does not store lanes";
    control->set_lane_bindings(lanes);
    // Takes no lanes, so the tap gets the stored map. Without the set_lane_bindings call above, it
    // would go back to the windows lane.
    ASSERT_EQ(control->start_gesture(cmd_tab), std::nullopt);
    sim::post_flags_changed(kOpt);
    // The old lane key comes first and must do nothing, so the one ShowLane expected below can
    // only come from the second key.
    sim::type_key(kKey1, kOpt);
    sim::type_key(kKey2, kOpt);
    sim::post_flags_changed(0);
    EXPECT_EQ(commands.take(),
              (std::vector<SwitcherCommand>{cmd_lane(C::ShowLane, LaneTarget::SpacesLane), cmd(C::Dismiss)}));
}

TEST_F(GestureControlTest, FailedRestartLeavesNoTapAndTheOldBinding) {
    auto control = make();
    ASSERT_EQ(control->start_gesture(cmd_tab), std::nullopt);
    // Drops the line of the successful start, so the whole log can be compared after the failed
    // one.
    log.take();
    sim::set_input_monitoring(sys::kIOHIDAccessTypeDenied);

    EXPECT_EQ(control->start_gesture_with_bindings(ctl_space, {}), kTapRefused);
    EXPECT_FALSE(control->gesture_running());
    // The old tap is stopped even though the new one cannot be created, so a refused restart
    // leaves no shortcut working.
    EXPECT_EQ(sim::live_event_taps(), 0);
    // The new shortcut is stored only when its tap starts. Keeping the old one is what lets the
    // retry below bring Command-Tab back.
    EXPECT_EQ(control->hotkey_binding(), cmd_tab);
    EXPECT_EQ(log.take(), std::vector<std::string>{"korvel[gesture]: GestureListener::start(HotkeyBinding { modifier: "
                                                   "Control, key_code: 49 }) FAILED: " +
                                                   kTapRefused + " -- no keyboard tap is running now"});
    press(kCmd, kTab);
    EXPECT_TRUE(commands.take().empty());

    // Granted again: the retry with the stored shortcuts brings the old one back.
    sim::set_input_monitoring(sys::kIOHIDAccessTypeGranted);
    EXPECT_EQ(control->restart_with_current_bindings(), std::nullopt);
    press(kCmd, kTab);
    EXPECT_EQ(commands.take(), (std::vector<SwitcherCommand>{cmd(C::Show), cmd(C::Next), cmd(C::Dismiss)}));
}

TEST_F(GestureControlTest, SessionEndedReachesTheRunningTap) {
    auto control = make();
    control->session_ended();  // no tap: nothing to tell
    ASSERT_EQ(control->start_gesture(cmd_tab), std::nullopt);
    sim::post_flags_changed(kCmd);
    sim::type_key(kTab, kCmd);
    sim::type_key(0, kCmd);  // "a": a search begins
    sim::post_flags_changed(0);
    // Drops what the session sent, so the empty check at the end speaks only for the key typed
    // after session_ended.
    commands.take();
    control->session_ended();
    sim::clear_key_deliveries();
    sim::type_key(0);
    // One typed key makes two entries, down and up, and neither may be swallowed.
    EXPECT_EQ(swallowed(), (std::vector<bool>{false, false})) << "typing reaches the app again";
    EXPECT_TRUE(commands.take().empty());
}

// Two restarts at once, one for each shortcut: each runs whole before the next
// begins, so the tap that runs at the end is the one on the stored shortcut.
TEST_F(GestureControlTest, OverlappingRestartsLeaveTheTapOnTheStoredBinding) {
    // Counts the calls now inside the starter, while most_at_once keeps the highest count seen.
    // Both are declared before the control, whose starter refers to them.
    std::atomic<int> starting{0};
    std::atomic<int> most_at_once{0};
    StartListener counted = [&](platform_macos::gesture::GestureConfig config,
                                platform_macos::gesture::GestureCallback callback) {
        const int now = ++starting;
        int seen = most_at_once.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, so if now is 2 and
        // another thread has just stored 3, the loop stops and keeps 3; a spurious failure simply
        // tries again.
        while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
        }
        // Gives the other thread a chance to enter while this one is still counted, which makes an
        // overlap more likely to show.
        std::this_thread::yield();
        // Still starts the real listener, so the checks below press keys on a working tap.
        auto result = GestureListener::start(std::move(config), std::move(callback));
        --starting;
        return result;
    };
    auto control = make(cmd_tab, {}, counted);

    for (int round = 0; round < 10; ++round) {
        std::thread a([&] {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(control->start_gesture_with_bindings(cmd_tab, {}), std::nullopt);
        });
        std::thread b([&] {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(control->start_gesture_with_bindings(ctl_space, {}), std::nullopt);
        });
        a.join();
        b.join();

        EXPECT_EQ(sim::live_event_taps(), 1);
        // Either thread may finish last, so the test asks which shortcut was stored and treats the
        // other as the one that must be dead.
        const HotkeyBinding stored = control->hotkey_binding();
        const HotkeyBinding other = stored == cmd_tab ? ctl_space : cmd_tab;
        const auto flag = [](const HotkeyBinding& h) { return bindings::event_flag_mask(h.modifier); };
        commands.take();
        // The other shortcut goes first and must send nothing; then the stored one must open a
        // full session. Together they show that the tap and the stored binding agree.
        press(flag(other), other.key_code);
        EXPECT_TRUE(commands.take().empty()) << "round " << round << ": the tap reacts to " << other;
        press(flag(stored), stored.key_code);
        EXPECT_EQ(commands.take(), (std::vector<SwitcherCommand>{cmd(C::Show), cmd(C::Next), cmd(C::Dismiss)}))
            << "round " << round << ": the tap ignores the stored " << stored;
    }
    // Checked once after all ten rounds, as the maximum is never reset: 1 means that none of the
    // 60 restarts entered the starter during another.
    EXPECT_EQ(most_at_once.load(), 1) << "two taps were being created at once";
}

}  // namespace
}  // namespace switcher::platform
