// The overlay at the AppKit level, over the stand-in: panel set-up, frosted
// background, presentation on the screen under the mouse, the stale-show
// guards, the activation policy, the App Nap activity and the safe top inset.

#include "switcher/overlay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"
#include "panel_shell.hpp"

namespace {

using namespace panel_testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The window labels the set-up and failure cases walk in this order. PanelShell::handle takes the
// same strings, so a label here must be one the fixture's shell knows.
constexpr const char* labels[] = {"main", "settings", "live_preview"};

// Reports a missing window as a non-fatal failure and returns a default PanelState. The fatal
// ASSERT macros need a void function, and returning early keeps the empty optional from being
// dereferenced. The caller carries on, so its own expectations may then fail on the default values
// too.
sim::PanelState panel_of(std::string_view label) {
    auto state = sim::panel(PanelShell::handle(label));
    if (!state) {
        ADD_FAILURE() << "no NSWindow for " << label;
        return {};
    }
    return *state;
}

// Converts all three windows before any of them gets its collection behaviour and level, and
// frosts only the settings window. Cases that count effect views or compare behavior_changes start
// from this state.
void set_up_panels(PanelShell& shell) {
    for (const char* label : labels) overlay::convert_window_to_panel(shell, label);
    for (const char* label : labels) overlay::configure_window_collection_behavior_early(shell, label);
    overlay::apply_window_vibrancy(shell, "settings");
}

// The counter is shared because queued main-thread steps read it after the call that posted them
// has returned. The test keeps its own reference, so it can move the generation on while such a
// step is still waiting.
std::shared_ptr<std::atomic<std::uint64_t>> counter_at(std::uint64_t value) {
    return std::make_shared<std::atomic<std::uint64_t>>(value);
}

using OverlaySetup = PanelTest;

TEST_F(OverlaySetup, EachWindowBecomesANonActivatingPanelOnEverySpaceAtTheStatusLevel) {
    const auto lines = logged([&] { set_up_panels(*shell_); });
    for (const char* label : labels) {
        SCOPED_TRACE(label);
        const auto p = panel_of(label);
        EXPECT_EQ(p.class_name, "KorvelPanel");
        EXPECT_EQ(p.superclass_name, "NSPanel");
        EXPECT_THAT(p.class_protocols, ElementsAre("NSObject"));
        // 257 is 256 + 1. In AppKit's collection behaviour, bit 1 puts the window on every Space
        // and bit 256 lets it stand beside a full-screen window. Level 25 is AppKit's status
        // window level.
        EXPECT_EQ(p.collection_behavior, 257u);
        EXPECT_EQ(p.level, 25);
        // Titled as the shell made it, plus the non-activating panel bit.
        EXPECT_EQ(p.style_mask, 0x81u);
        EXPECT_THAT(lines, Contains("korvel[overlay]: (" + std::string(label) + ") converted NSWindow -> KorvelPanel"));
        // The log prints the style mask in decimal: 129 is 128 + 1, the same value as the 0x81
        // checked above. isVisible is false because set-up alone does not put a panel on the
        // screen.
        EXPECT_THAT(lines, Contains("korvel[overlay]: configure_window_collection_behavior_early(" + std::string(label) +
                                    ") done -- collectionBehavior=257 level=25 isVisible=false styleMask=129"));
    }
    EXPECT_EQ(panel_of("settings").effect_views.size(), 1u);
    EXPECT_TRUE(panel_of("main").effect_views.empty());
    EXPECT_TRUE(panel_of("live_preview").effect_views.empty());
}

// Gives each window a different reason to fail: "main" has a native view that sits in no window,
// "settings" reports an error when asked for its view, and "live_preview" does not exist. Each
// step must name the reason in its log line and return without touching anything.
TEST_F(OverlaySetup, AWindowThatCannotBeHadIsLoggedAndLeftAlone) {
    shell_->remove("live_preview");
    shell_->change("settings", [](PanelShell::Window& w) { w.native_error = "not an AppKit view"; });
    // This view is never added to a window, so asking it for its window gives null. The test
    // created it and releases it at the end, after the last call that could reach it through the
    // shell.
    sys::NSViewRef orphan = sys::NSVisualEffectView_initWithFrame({{0, 0}, {10, 10}});
    shell_->change("main", [&](PanelShell::Window& w) { w.orphan_view = orphan; });

    const auto lines = logged([&] {
        for (const char* label : labels) overlay::convert_window_to_panel(*shell_, label);
        for (const char* label : labels) overlay::configure_window_collection_behavior_early(*shell_, label);
        overlay::apply_window_vibrancy(*shell_, "settings");
        overlay::apply_window_vibrancy(*shell_, "live_preview");
    });
    const std::vector<std::string> expected = {
        "korvel[overlay]: convert_window_to_panel(main) ABORT -- the native window is null",
        "korvel[overlay]: convert_window_to_panel(settings) ABORT -- could not obtain the native window: not an "
        "AppKit view",
        "korvel[overlay]: convert_window_to_panel(live_preview) ABORT -- no such window",
        "korvel[overlay]: configure_window_collection_behavior_early(main) ABORT -- the native window is null",
        "korvel[overlay]: configure_window_collection_behavior_early(settings) ABORT -- could not obtain the native "
        "window: not an AppKit view",
        "korvel[overlay]: configure_window_collection_behavior_early(live_preview) ABORT -- no such window",
        "korvel[overlay]: failed to apply vibrancy to 'settings': the native window could not be obtained: not an "
        "AppKit view",
    };
    // Only the presence of each line is checked, not the order or the absence of others, so
    // additional log lines do not break this case.
    for (const auto& line : expected) EXPECT_THAT(lines, Contains(line));
    // A missing window gets no vibrancy line.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("vibrancy to 'live_preview'"))));
    // Asked directly rather than through panel_of, because here the missing state is the expected
    // result and panel_of would record it as a failure.
    EXPECT_FALSE(sim::panel(PanelShell::handle("settings")).has_value());
    sys::NSObject_release(orphan);
}

TEST_F(OverlaySetup, TheFrostedBackgroundIsOneViewBelowTheContentHoweverOftenItIsApplied) {
    // The frame is set before the effect view is made, so the 900 x 600 expected of the view
    // further down shows that it took its size from the window.
    sim::set_panel_frame(PanelShell::handle("settings"), {{0, 0}, {900, 600}});
    sim::add_panel_subview(PanelShell::handle("settings"));  // the web view
    for (int i = 0; i < 3; ++i) overlay::apply_window_vibrancy(*shell_, "settings");

    const auto p = panel_of("settings");
    ASSERT_EQ(p.effect_views.size(), 1u);
    // Two subviews are the web view and one effect view. If each of the three calls added a view
    // without removing the last, there would be four.
    EXPECT_EQ(p.subviews, 2u);
    EXPECT_TRUE(p.effect_view_at_bottom);
    const auto& v = p.effect_views.front();
    EXPECT_EQ(v.material, 13);
    EXPECT_EQ(v.blending_mode, 0);
    EXPECT_EQ(v.state, 1);
    // 18 is 2 + 16, AppKit's flexible width and flexible height, so the background keeps filling
    // the window when it is resized.
    EXPECT_EQ(v.autoresizing_mask, 18u);
    EXPECT_EQ(v.corner_radius, 22);
    EXPECT_EQ(v.frame.size.width, 900);
    EXPECT_EQ(v.frame.size.height, 600);
    // The replaced views are gone, not leaked.
    EXPECT_EQ(sim::live_effect_views(), 1);
}

TEST(OverlayVibrancy, MaterialFollowsTheAppKitVersion) {
    struct Case {
        double version;
        sys::NSVisualEffectMaterial material;
    };
    // The values on both sides of the limit pin the comparison: 1670.9 still gives material 0 and
    // 1671 itself gives 13. Rounding the version before comparing would move 1670.9 to the wrong
    // side.
    for (const Case c : {Case{1343, 0}, Case{1670.9, 0}, Case{1671, 13}, Case{2487, 13}}) {
        EXPECT_EQ(overlay::vibrancy_material(c.version), c.material) << c.version;
    }
}

// Points are in window coordinates with the origin at the bottom left. For a 1000 x 700 panel the
// strip runs from x = 96 to 1000 - 430 = 570 and starts at y = 652, which is 48 below the top,
// with those edges included. The last case has style 0x81, so the titled bit has to be tested on
// its own and not by comparing the whole mask with 1.
TEST(OverlayTitleDrag, OnlyALeftMouseDownInTheTitleStripOfATitledPanelStartsADrag) {
    const sys::CGSize size{1000, 700};
    struct Case {
        sys::NSEventType type;
        sys::NSWindowStyleMask style;
        sys::CGPoint at;
        bool drag;
    };
    const Case cases[] = {
        {1, 1, {95, 690}, false},   // left of the strip
        {1, 1, {96, 652}, true},    // its bottom-left corner
        {1, 1, {570, 699}, true},   // its top-right corner (w - 430)
        {1, 1, {571, 690}, false},  // right of the strip
        {1, 1, {200, 651}, false},  // below the strip
        {1, 0, {200, 690}, false},  // no title bar
        {2, 1, {200, 690}, false},  // mouse up
        {1, 0x81, {200, 690}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(overlay::starts_title_drag(c.type, c.style, c.at, size), c.drag)
            << "type " << c.type << " style " << c.style << " at " << c.at.x << "," << c.at.y;
    }
}

TEST_F(OverlaySetup, ThePanelClassDragsFromItsStripAndPassesEveryOtherEventOn) {
    const auto h = PanelShell::handle("main");
    sim::set_panel_frame(h, {{0, 0}, {1000, 700}});
    overlay::convert_window_to_panel(*shell_, "main");
    // The first event lies on the strip's corner and starts the drag. The second is one point left
    // of the strip and the third has another event type, so both go to the superclass. That gives
    // one drag and two forwarded events: the event that starts a drag is not forwarded as well.
    sim::send_panel_event(h, 1, {96, 652});
    sim::send_panel_event(h, 1, {95, 690});
    sim::send_panel_event(h, 6, {200, 690});
    EXPECT_EQ(panel_of("main").drags, 1);
    EXPECT_EQ(panel_of("main").events_to_superclass, 2);

    overlay::configure_window_collection_behavior_early(*shell_, "main");
    // Writing 0x80 drops the titled bit. The same press at {96, 652} that dragged before is now
    // passed on, so the drag count stays at 1 and the forwarded count goes from 2 to 3.
    sys::NSWindow_setStyleMask(sys::NSView_window(reinterpret_cast<sys::NSViewRef>(h)), 0x80);
    sim::send_panel_event(h, 1, {96, 652});
    EXPECT_EQ(panel_of("main").drags, 1);
    EXPECT_EQ(panel_of("main").events_to_superclass, 3);
}

using OverlayPresent = PanelTest;

// AppKit measures y upwards from the bottom of the main screen, the shell downwards from its top.
// An origin of y = 417 with the top edge at 1117 means a panel 700 high. Display 2 also ends at
// -323 + 1440 = 1117, so the panel has the same y there and its top-left y in the shell's
// coordinates is 1117 - (417 + 700) = 0.
TEST_F(OverlayPresent, TheOverlayGoesToTheTopLeftOfTheScreenUnderTheMouse) {
    set_up_panels(*shell_);
    struct Case {
        const char* what;
        sys::CGPoint mouse;
        sys::CGPoint origin;    // AppKit
        sys::CGPoint top_left;  // the shell's coordinates
        const char* line;
    };
    // Display 1 is 1728 x 1117 (main); display 2, 2560 x 1440, stands to its right, tops aligned.
    const Case cases[] = {
        {"main screen", {100, 100}, {0, 417}, {0, 0},
         "korvel[overlay]: (main) repositioned to screen at {{0, 0}, {1728, 1117}} (mouse was at {100, 100})"},
        {"second screen", {2000, 500}, {1728, 417}, {1728, 0},
         "korvel[overlay]: (main) repositioned to screen at {{1728, -323}, {2560, 1440}} (mouse was at {2000, 500})"},
        {"edge shared by both: the first listed", {1728, 500}, {0, 417}, {0, 0},
         "korvel[overlay]: (main) repositioned to screen at {{0, 0}, {1728, 1117}} (mouse was at {1728, 500})"},
        {"outside every screen", {-5000, 99999.5}, {0, 417}, {0, 0},
         "korvel[overlay]: (main) repositioned to screen at {{0, 0}, {1728, 1117}} (mouse was at {-5000, 99999.5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::set_mouse_location(c.mouse);
        // The queue is not drained before the checks below, so the new position must be in place
        // when present_over_everything returns. The activation it queues is run at the end of each
        // round, which keeps it out of the next round's log.
        const auto lines =
            logged([&] { overlay::present_over_everything(shell_, "main", [] { return true; }); });
        EXPECT_THAT(lines, Contains(c.line));
        const auto p = panel_of("main");
        EXPECT_EQ(p.frame.origin.x, c.origin.x);
        EXPECT_EQ(p.frame.origin.y, c.origin.y);
        const auto w = shell_->window("main");
        ASSERT_TRUE(w.top_left.has_value());
        EXPECT_EQ(w.top_left->x, c.top_left.x);
        EXPECT_EQ(w.top_left->y, c.top_left.y);
        sim::test_host::drain_main_queue();
    }
}

TEST_F(OverlayPresent, AFullPresentationLogsEachStepAndLeavesTheOverlayKeyOnEverySpace) {
    set_up_panels(*shell_);
    sim::set_mouse_location({100, 100});
    std::vector<std::string> lines = logged([&] {
        overlay::present_over_everything(shell_, "main", [] { return true; });
        sim::test_host::drain_main_queue();
    });
    const std::vector<std::string> expected = {
        "korvel[overlay]: present_over_everything(main) called",
        "korvel[overlay]: (main) got valid NSWindow pointer, applying collection behavior/level/activation",
        "korvel[overlay]: (main) repositioned to screen at {{0, 0}, {1728, 1117}} (mouse was at {100, 100})",
        "korvel[overlay]: (main) collectionBehavior now = 257",
        "korvel[overlay]: (main) level now = 25 (requested 25)",
        "korvel[overlay]: (main) activationPolicy right before activate() = 1",
        "korvel[overlay]: (main) isActive after activate() = true",
        "korvel[overlay]: (main) done -- isVisible=true isKeyWindow=true isOnActiveSpace=true isMiniaturized=false",
    };
    // Other parts log under their own prefixes, so only the overlay's lines are kept. Comparing
    // the whole vector then checks the order of the steps and that no step logs twice.
    std::vector<std::string> overlay_lines;
    for (const auto& l : lines) {
        if (l.rfind("korvel[overlay]: ", 0) == 0) overlay_lines.push_back(l);
    }
    EXPECT_EQ(overlay_lines, expected);

    const auto p = panel_of("main");
    EXPECT_TRUE(p.visible);
    EXPECT_TRUE(p.key);
    // Moved to the active Space for the activation, then back on every Space.
    ASSERT_GE(p.behavior_changes.size(), 3u);
    // Set-up has already recorded behaviour changes of its own, so only the last three are
    // compared, and the size check before this keeps end() - 3 valid. 258 is 256 + 2: the
    // every-Space bit gives way to the move-to-active-Space bit for the activation and then comes
    // back.
    EXPECT_THAT(std::vector<std::uint64_t>(p.behavior_changes.end() - 3, p.behavior_changes.end()),
                ElementsAre(257u, 258u, 257u));
    EXPECT_EQ(p.collection_behavior, 257u);
    EXPECT_EQ(p.level, 25);
    EXPECT_TRUE(shell_->window("main").visible);
    EXPECT_TRUE(sim::app_active());
    // The overlay does not change the policy when shown.
    EXPECT_THAT(shell_->ops(), Not(Contains(HasSubstr("policy"))));
    EXPECT_TRUE(overlay::no_app_nap_activity_held());
    EXPECT_EQ(sim::activities_in_progress(), 1);
}

TEST_F(OverlayPresent, TheSettingsWindowIsCentredInTheVisibleFrameAndMakesTheAppRegularAtOnce) {
    set_up_panels(*shell_);
    sim::set_mouse_location({2000, 500});
    overlay::present_over_everything(shell_, "settings", [] { return true; });
    // Before the queued activation step ran.
    EXPECT_EQ(app_policy(), sys::NSApplicationActivationPolicyRegular);
    // The order matters here: the application becomes a regular one before the window is shown,
    // and both happen inside the call itself, before the main queue is drained.
    EXPECT_THAT(shell_->ops(), ElementsAre("policy regular", "show settings"));
    // Display 2's visible frame: {{1728, -323}, {2560, 1416}} below its 24-point menu bar.
    const auto p = panel_of("settings");
    // With a 900 x 600 window this gives x = 1728 + 830 = 2558 and y = -323 + 408 = 85. The
    // window's top edge is then at 685, so the shell is told 1117 - 685 = 432. The full frame's
    // height of 1440 would put it 12 points higher.
    EXPECT_EQ(p.frame.origin.x, 1728 + (2560 - 900) / 2.0);
    EXPECT_EQ(p.frame.origin.y, -323 + (1416 - 600) / 2.0);
    EXPECT_EQ(shell_->window("settings").top_left->y, 1117 - (p.frame.origin.y + 600));
    sim::test_host::drain_main_queue();
    // The settings window never holds the App Nap activity.
    EXPECT_FALSE(overlay::no_app_nap_activity_held());
    EXPECT_TRUE(panel_of("settings").key);
}

TEST_F(OverlayPresent, PresentingTwiceWithoutAHideBeginsOneActivity) {
    set_up_panels(*shell_);
    for (int i = 0; i < 2; ++i) {
        overlay::present_over_everything(shell_, "main", [] { return true; });
        sim::test_host::drain_main_queue();
    }
    EXPECT_EQ(sim::activities_in_progress(), 1);
    // The counts are read without draining the queue, so hide_overlay has to end the activity
    // before it returns and not in the hide it posts. One hide is enough after two presentations
    // because the second one began no activity of its own.
    overlay::hide_overlay(shell_);
    EXPECT_EQ(sim::activities_in_progress(), 0);
    EXPECT_FALSE(overlay::no_app_nap_activity_held());
}

// The shown column tells how far a presentation gets before it stops. When the native window
// cannot be obtained, the shell has already shown its window, so that one stays visible. The other
// two stop before anything is shown. In none of the cases is an App Nap activity held afterwards.
TEST_F(OverlayPresent, WhatCannotBePresentedIsLoggedAndChangesNothing) {
    struct Case {
        const char* what;
        std::function<void(PanelShell&)> arrange;
        bool on_main;
        std::string line;
        bool shown;
    };
    const Case cases[] = {
        {"off the main thread", [](PanelShell&) {}, false,
         "korvel[overlay]: ABORT -- present_over_everything(main) must run on the main thread (not on main thread)",
         false},
        {"no such window", [](PanelShell& s) { s.remove("main"); }, true,
         "korvel[overlay]: ABORT -- no window labelled \"main\" exists", false},
        {"native view fails",
         [](PanelShell& s) { s.change("main", [](PanelShell::Window& w) { w.native_error = "not an AppKit view"; }); },
         true, "korvel[overlay]: ABORT -- obtaining the native window of \"main\" failed: not an AppKit view", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shell = std::make_shared<PanelShell>();
        c.arrange(*shell);
        const auto lines = logged([&] {
            if (c.on_main) {
                overlay::present_over_everything(shell, "main", [] { return true; });
            } else {
                // The thread is joined at once, so the refusal is logged while the lines are still
                // being collected and the references it captured stay valid.
                std::thread([&] { overlay::present_over_everything(shell, "main", [] { return true; }); }).join();
            }
            sim::test_host::drain_main_queue();
        });
        EXPECT_THAT(lines, Contains(c.line));
        if (shell->has_window("main")) {
            EXPECT_EQ(shell->window("main").visible, c.shown);
        }
        EXPECT_FALSE(overlay::no_app_nap_activity_held());
    }
}

using OverlayGeneration = PanelTest;

TEST_F(OverlayGeneration, AShowThatRunsAfterItsSessionEndedChangesNothing) {
    set_up_panels(*shell_);
    const auto counter = counter_at(7);
    // show_overlay only queues the presentation, together with the generation it belongs to. The
    // counter goes from 7 to 8 before the queue is drained, so the task finds 8 where it expects 7
    // and gives up before showing the window, taking the activity or scheduling diagnostics.
    overlay::show_overlay(shell_, counter, 7);
    counter->store(8);
    const auto lines = logged([] { sim::test_host::drain_main_queue(); });
    EXPECT_THAT(lines, Contains("korvel[overlay]: (main) ABORT -- session already ended by the time this ran (stale "
                                "generation)"));
    EXPECT_FALSE(shell_->window("main").visible);
    EXPECT_FALSE(panel_of("main").visible);
    EXPECT_FALSE(overlay::no_app_nap_activity_held());
    EXPECT_TRUE(take_diagnostics().empty());
}

TEST_F(OverlayGeneration, AnActivationStepThatFindsTheCounterMovedDoesNotActivate) {
    set_up_panels(*shell_);
    const auto counter = counter_at(7);
    // Calling the presentation directly runs its first part at once, while the counter is still 7.
    // Only the activation step is left in the queue, and it asks the predicate again. This reaches
    // the second check, which a stale show_overlay never gets to.
    overlay::present_over_everything(shell_, "main", [counter] { return counter->load() == 7; });
    counter->store(8);
    const auto lines = logged([] { sim::test_host::drain_main_queue(); });
    EXPECT_THAT(lines, Contains("korvel[overlay]: (main) ABORT (nested) -- session already ended before "
                                "activate/orderFront ran (stale generation)"));
    EXPECT_FALSE(panel_of("main").key);
    EXPECT_FALSE(sim::app_active());
    EXPECT_FALSE(overlay::no_app_nap_activity_held());
}

// Every order in which the worker's close (generation moved on, hide posted)
// can meet the presentation's main-thread turns: the overlay ends hidden, the
// application an accessory one, no activity held.
TEST_F(OverlayGeneration, ACloseRacingAShowNeverLeavesTheOverlayVisible) {
    // In the first order the show and the hide are both still queued when the session ends. In the
    // second the window has been presented but its activation is waiting. In the third everything
    // has run and the activity is held, so the close has to undo all of it.
    enum class CloseAt { BeforeShowRuns, BetweenPresentAndActivation, AfterActivation };
    for (const auto at : {CloseAt::BeforeShowRuns, CloseAt::BetweenPresentAndActivation, CloseAt::AfterActivation}) {
        SCOPED_TRACE(static_cast<int>(at));
        sim::test_host::drain_main_queue();
        auto shell = std::make_shared<PanelShell>();
        set_up_panels(*shell);
        const auto counter = counter_at(3);
        // The counter moves before the hide is posted. By the time the hide can run, a step that
        // still expects generation 3 finds 4 and gives up, so it cannot bring the overlay back
        // after the hide.
        const auto close = [&] {
            counter->fetch_add(1);
            overlay::hide_overlay(shell);
        };
        if (at == CloseAt::BeforeShowRuns) {
            overlay::show_overlay(shell, counter, 3);
            close();
        } else if (at == CloseAt::BetweenPresentAndActivation) {
            overlay::present_over_everything(shell, "main", [counter] { return counter->load() == 3; });
            close();
        } else {
            overlay::show_overlay(shell, counter, 3);
            sim::test_host::drain_main_queue();
            EXPECT_TRUE(shell->window("main").visible);
            EXPECT_TRUE(overlay::no_app_nap_activity_held());
            close();
        }
        sim::test_host::drain_main_queue();
        EXPECT_FALSE(shell->window("main").visible);
        EXPECT_EQ(app_policy(), sys::NSApplicationActivationPolicyAccessory);
        EXPECT_FALSE(overlay::no_app_nap_activity_held());
        EXPECT_EQ(sim::activities_in_progress(), 0);
    }
}

using OverlayPolicy = PanelTest;

TEST_F(OverlayPolicy, TheHideAndThePolicyAfterItAreOneTask) {
    struct Case {
        bool settings_visible;
        sys::NSApplicationActivationPolicy policy;
    };
    for (const Case c : {Case{false, sys::NSApplicationActivationPolicyAccessory},
                         Case{true, sys::NSApplicationActivationPolicyRegular}}) {
        SCOPED_TRACE(c.settings_visible);
        shell_->change("main", [](PanelShell::Window& w) { w.visible = true; });
        shell_->change("settings", [&](PanelShell::Window& w) { w.visible = c.settings_visible; });
        // Starting from the regular policy makes both results telling: with the settings window
        // hidden the policy has to change to accessory, and with it visible it has to stay as it
        // is.
        sys::NSApp_setActivationPolicy(sys::NSApplicationActivationPolicyRegular);
        overlay::hide_overlay(shell_);
        // Nothing is read before the queued hide has run.
        EXPECT_EQ(app_policy(), sys::NSApplicationActivationPolicyRegular);
        // The drain returns the number of tasks it ran. Exactly one means the policy is worked out
        // in the same turn as the hide, so no other main-thread task can run between them and see
        // a hidden overlay with the old policy.
        EXPECT_EQ(sim::test_host::drain_main_queue(), 1u);
        EXPECT_FALSE(shell_->window("main").visible);
        EXPECT_EQ(app_policy(), c.policy);
    }
}

TEST_F(OverlayPolicy, TheOverlayOrTheSettingsWindowVisibleKeepsTheAppRegular) {
    struct Case {
        bool main;
        bool settings;
        bool missing_main;
        sys::NSApplicationActivationPolicy policy;
    };
    const Case cases[] = {
        {true, false, false, sys::NSApplicationActivationPolicyRegular},
        {false, true, false, sys::NSApplicationActivationPolicyRegular},
        {true, true, false, sys::NSApplicationActivationPolicyRegular},
        {false, false, false, sys::NSApplicationActivationPolicyAccessory},
        {false, false, true, sys::NSApplicationActivationPolicyAccessory},
    };
    for (const auto& c : cases) {
        auto shell = std::make_shared<PanelShell>();
        // A window that no longer exists counts as not visible, so the policy depends on the
        // settings window alone.
        if (c.missing_main) shell->remove("main");
        else shell->change("main", [&](PanelShell::Window& w) { w.visible = c.main; });
        shell->change("settings", [&](PanelShell::Window& w) { w.visible = c.settings; });
        overlay::sync_activation_policy(*shell);
        EXPECT_EQ(app_policy(), c.policy) << c.main << c.settings << c.missing_main;
    }
}

using OverlaySafeTop = PanelTest;

TEST_F(OverlaySafeTop, TheLargerOfTheSafeAreaAndTheMenuBar) {
    struct Case {
        sim::ScreenInsets insets;
        double top;
    };
    // The third inset is the safe area. Without one the menu bar's height is the answer; otherwise
    // the larger wins: 38.5 over 24, but 37 over 32. The 80 in the second field has no influence
    // on the result.
    const Case cases[] = {
        {{24, 0, std::nullopt}, 24},
        {{24, 0, 38.5}, 38.5},
        {{37, 80, 32}, 37},
        {{0, 0, std::nullopt}, 0},
        {{0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        sim::set_screen_insets(1, c.insets);
        sim::set_mouse_location({10, 10});
        EXPECT_EQ(overlay::overlay_safe_top(*shell_), c.top) << c.insets.menu_bar;
    }
    // The overlay's own screen wins over the mouse's.
    sim::set_screen_insets(2, {30, 0, std::nullopt});
    // The mouse stays at {10, 10} on display 1 while the panel's frame is moved onto display 2.
    // The answer of 30 is display 2's menu bar, and the logged visible height is 1440 - 30 = 1410.
    sim::set_panel_frame(PanelShell::handle("main"), {{1728, -323}, {2560, 1440}});
    const auto lines = logged([&] { EXPECT_EQ(overlay::overlay_safe_top(*shell_), 30); });
    EXPECT_THAT(lines, Contains("korvel[overlay]: safe top inset 30 (safeArea 0, frame {{1728, -323}, {2560, 1440}}, "
                                "visible {{1728, -323}, {2560, 1410}})"));
}

TEST_F(OverlaySafeTop, TheCommandWaitsForTheMainThreadOnlySoLong) {
    sim::set_screen_insets(1, {24, 0, std::nullopt});
    sim::set_mouse_location({10, 10});
    // Answered by the main thread.
    {
        std::atomic<double> answer{-1};
        // The command blocks its caller until the main thread answers. It therefore runs on a
        // thread of its own, while the test's thread plays the main thread and drains the queue
        // once the request has arrived.
        std::thread asker([&] { answer = overlay::overlay_safe_top_command(shell_, std::chrono::seconds(1)); });
        while (sim::test_host::main_queue().pending() == 0) std::this_thread::yield();
        sim::test_host::drain_main_queue();
        asker.join();
        EXPECT_EQ(answer.load(), 24);
    }
    // A main thread that does not answer in time: 0, and the task never runs.
    {
        // -1 means no answer yet. It cannot be confused with the 0 of a timeout, and the loop
        // below runs until it is replaced.
        std::atomic<double> answer{-1};
        std::thread asker([&] { answer = overlay::overlay_safe_top_command(shell_, std::chrono::seconds(1)); });
        while (sim::test_host::main_queue().pending() == 0) std::this_thread::yield();
        // The clock moves in small steps because the request can be queued before the asker has
        // started to wait. A single jump of one second could come before its deadline is set;
        // repeated steps pass the deadline whenever it was set.
        while (answer.load() < 0) {
            sim::advance(std::chrono::milliseconds(100));
            std::this_thread::yield();
        }
        asker.join();
        EXPECT_EQ(answer.load(), 0);
        // The request is still in the queue after its caller has given up. Draining it must not
        // produce the inset line, which shows that the late task leaves without doing the work.
        const auto lines = logged([] { sim::test_host::drain_main_queue(); });
        EXPECT_THAT(lines, Not(Contains(HasSubstr("safe top inset"))));
    }
    // Off the main thread the routine itself answers 0.
    double off_main = -1;
    std::thread([&] { off_main = overlay::overlay_safe_top(*shell_); }).join();
    EXPECT_EQ(off_main, 0);
}

using OverlayDiagnostics = PanelTest;

TEST_F(OverlayDiagnostics, ThePostShowCheckAndTheTransparencyTraceOnlyLog) {
    set_up_panels(*shell_);
    overlay::present_over_everything(shell_, "main", [] { return true; });
    sim::test_host::drain_main_queue();
    auto bodies = take_diagnostics();
    ASSERT_EQ(bodies.size(), 2u);  // the trace, then the check

    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (auto& body : bodies) {
        // Both bodies wait on the simulated clock and need the main queue served, so running them
        // on this thread would block it. Each is moved into its own thread, and the threads are
        // joined before the vector and the counter they use go away.
        threads.emplace_back([&finished, body = std::move(body)] {
            body();
            ++finished;
        });
    }
    std::vector<std::string> lines = logged([&] {
        // Each turn moves the clock by 50 ms, which divides both 250 and 400 evenly, then serves
        // what the bodies posted. The drain after the join picks up tasks posted just before the
        // last body finished.
        while (finished.load() < 2) {
            sim::advance(std::chrono::milliseconds(50));
            sim::test_host::drain_main_queue();
            std::this_thread::yield();
        }
        for (auto& t : threads) t.join();
        sim::test_host::drain_main_queue();
    });
    EXPECT_THAT(lines, Contains("korvel[overlay]: (main) +400ms -- isAppActive=true isKeyWindow=true "
                                "isOnActiveSpace=true isVisible=true"));
    std::vector<std::string> trace;
    for (const auto& l : lines) {
        if (l.rfind("korvel[transparency-diag]: ", 0) == 0) trace.push_back(l);
    }
    // One line every 250 ms up to 4000 ms makes 4000 / 250 = 16.
    ASSERT_EQ(trace.size(), 16u);
    EXPECT_EQ(trace.front(),
              "korvel[transparency-diag]: t=250ms alphaValue=1 occlusionState=2 isKeyWindow=true isVisible=true "
              "appIsActive=true");
    EXPECT_THAT(trace.back(), HasSubstr("t=4000ms "));
}

}  // namespace

namespace {

using namespace panel_testing;

using OverlayActivity = PanelTest;

// The return value tells whether this very call began an activity. It is false when the
// presentation is no longer wanted, and also when an activity is already held. At most one exists
// at a time, so a single end releases it, and its token with it.
TEST_F(OverlayActivity, NoActivityBeginsForAPresentationNoLongerWanted) {
    EXPECT_FALSE(overlay::begin_no_app_nap_activity([] { return false; }));
    EXPECT_EQ(sim::activities_in_progress(), 0);
    EXPECT_TRUE(overlay::begin_no_app_nap_activity([] { return true; }));
    EXPECT_FALSE(overlay::begin_no_app_nap_activity([] { return true; }));
    EXPECT_EQ(sim::activities_in_progress(), 1);
    overlay::end_no_app_nap_activity();
    EXPECT_EQ(sim::activities_in_progress(), 0);
    EXPECT_EQ(sim::object_stats().live_by_kind["NSActivityToken"], 0);
}

using OverlayThreads = PanelTest;

// The worker opens and closes sessions while the main thread runs what they
// posted: once the last close has run, nothing is visible or held.
TEST_F(OverlayThreads, SessionsOpenedAndClosedWhileTheMainThreadPresents) {
    set_up_panels(*shell_);
    const auto counter = counter_at(0);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            // fetch_add returns the old value, so adding 1 gives the generation just opened. The
            // first round opens 1 and closes at 2, the next opens 3 and closes at 4; an even
            // counter therefore means no session is open.
            const std::uint64_t generation = counter->fetch_add(1) + 1;
            overlay::show_overlay(shell_, counter, generation);
            // Giving way in every third round lets the main thread run between a show and its
            // close, so some presentations get under way while others are already stale when their
            // task starts.
            if (i % 3 == 0) std::this_thread::yield();
            counter->fetch_add(1);
            overlay::hide_overlay(shell_);
        }
        done = true;
    });
    while (!done.load()) {
        sim::test_host::drain_main_queue();
        std::this_thread::yield();
    }
    worker.join();
    // The loop can end between the worker's last post and the next drain. This last drain, after
    // the join, makes sure the final hide has run before the state is checked.
    sim::test_host::drain_main_queue();
    EXPECT_FALSE(shell_->window("main").visible);
    EXPECT_FALSE(overlay::no_app_nap_activity_held());
    EXPECT_EQ(sim::activities_in_progress(), 0);
    EXPECT_EQ(app_policy(), sys::NSApplicationActivationPolicyAccessory);
}

}  // namespace
