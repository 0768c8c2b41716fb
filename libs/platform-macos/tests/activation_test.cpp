// Activation of applications and windows, on this Space and on others,
// through the stand-in Mac.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "activation_scene.hpp"
#include "platform_macos/state.hpp"
#include "macos_sim/control.hpp"
#include "platform_macos/activation.hpp"
#include "platform_macos/cgs.hpp"
#include "platform_macos/cgs_activation.hpp"

namespace {

using namespace platform_macos;
using activation_scene::Scene;

// Turns a result into one string, so that a single comparison covers success and the exact error
// text.
std::string error_text(const activation::Result& result) {
    return result ? std::string("ok") : result.error().to_string();
}

// ---- applications

class ActivateApp : public ::testing::Test {
protected:
    // Builds the desktop again for each test, since the simulator's state is shared and the tests
    // quit applications and move the front.
    void SetUp() override { scene = activation_scene::build(); }
    Scene scene;
};

TEST_F(ActivateApp, BringsTheApplicationToTheFront) {
    // Checks the starting point: with the editor already in front, the last check would pass
    // without any activation.
    ASSERT_EQ(sim::front_pid(), scene.other);
    const auto result = activation::activate_app(scene.target);
    EXPECT_EQ(error_text(result), "ok");
    EXPECT_EQ(sim::front_pid(), scene.target);
}

TEST_F(ActivateApp, ErrorsNameTheProcessOrTheRefusal) {
    // A process that has quit gives an error naming the id that was looked for, in the form "pid:"
    // plus the number.
    sim::quit_app(scene.target);
    EXPECT_EQ(error_text(activation::activate_app(scene.target)),
              "no activation target known for id \"pid:" + std::to_string(scene.target) + "\"");

    // This application is running but refuses, which has to give a different error from one that
    // isn't there.
    sim::set_refuses_activation(scene.other_space_app, true);
    EXPECT_EQ(error_text(activation::activate_app(scene.other_space_app)),
              "the OS reported that activation failed");
    // Neither failed attempt may take the front away from the mail application.
    EXPECT_EQ(sim::front_pid(), scene.other);
}

// ---- windows of the current Space

class ActivateWindow : public ::testing::Test {
protected:
    void SetUp() override { scene = activation_scene::build(); }
    Scene scene;
};

TEST_F(ActivateWindow, RaisesAndFocusesTheWindow) {
    // The back window makes the raise visible: it has to pass the editor's front window to become
    // first in the window list.
    auto element = activation_scene::window_element(scene.target, scene.target_back_window);
    ASSERT_TRUE(element);
    const auto result = activation::activate_window(scene.target, element.get());
    EXPECT_EQ(error_text(result), "ok");
    EXPECT_EQ(sim::front_pid(), scene.target);
    EXPECT_EQ(sim::focused_window(scene.target), scene.target_back_window);
    EXPECT_EQ(sim::windows().front().number, scene.target_back_window);
    // The window is on the Space the user is already on, so raising it must not switch.
    EXPECT_EQ(sim::current_space(), scene.origin_space);
}

TEST_F(ActivateWindow, FailedRaiseIsAnAccessibilityError) {
    // The element is made while the window exists and the window is closed afterwards. That leaves
    // a valid reference to a window that is gone, and raising it gives -25202, the accessibility
    // error for an invalid element.
    auto element = activation_scene::window_element(scene.target, scene.target_back_window);
    ASSERT_TRUE(element);
    sim::close_window(scene.target_back_window);
    EXPECT_EQ(error_text(activation::activate_window(scene.target, element.get())), "AXError(-25202)");
    // The application itself still came forward.
    EXPECT_EQ(sim::front_pid(), scene.target);
}

TEST_F(ActivateWindow, ApplicationErrorWinsOverAFailedRaise) {
    auto element = activation_scene::window_element(scene.target, scene.target_back_window);
    ASSERT_TRUE(element);
    sim::close_window(scene.target_back_window);
    // Now both steps fail. In the test above the closed window alone gave AXError(-25202); with
    // the refusal added, the application's error is the one reported.
    sim::set_refuses_activation(scene.target, true);
    EXPECT_EQ(error_text(activation::activate_window(scene.target, element.get())),
              "the OS reported that activation failed");
}

// ---- windows on other Spaces

TEST(CgsEventRecord, BytesOfDownAndUpRecords) {
    // Phase 1 is the down record and phase 2 the up record; they differ only in the byte at 0x08.
    for (std::uint8_t phase : {std::uint8_t{1}, std::uint8_t{2}}) {
        const auto record = cgs::event_record(0x12345678u, phase);
        // Starts as zeros and is compared as a whole, so a stray byte anywhere in the 256 fails
        // the test too.
        std::array<std::uint8_t, 256> expected{};
        expected[0x04] = 0xF8;
        expected[0x08] = phase;
        const std::uint8_t minus_one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0xBF};  // -1.0, little-endian
        // The same eight bytes appear twice, at 0x20 to 0x27 and at 0x28 to 0x2F.
        for (std::size_t i = 0; i < 8; ++i) {
            expected[0x20 + i] = minus_one[i];
            expected[0x28 + i] = minus_one[i];
        }
        expected[0x3A] = 0x10;
        // The window number 0x12345678 with its lowest byte first. Its four bytes all differ, so a
        // wrong byte order or a shifted offset would show.
        expected[0x3C] = 0x78;
        expected[0x3D] = 0x56;
        expected[0x3E] = 0x34;
        expected[0x3F] = 0x12;
        EXPECT_EQ(record, expected) << "phase " << int(phase);
    }
}

class FocusAcrossSpaces : public ::testing::Test {
protected:
    void SetUp() override {
        // Built first because it resets the simulator. The cost set after it is 100 microseconds a
        // token, so 2500 tokens come to 250 milliseconds.
        scene = activation_scene::build();
        // A window search then gives up after 2500 tokens.
        sim::set_call_cost("_AXUIElementCreateWithRemoteToken", std::chrono::microseconds(100));
    }

    // The error text of one focus call and what that call wrote to stderr.
    struct Outcome {
        std::string result;
        std::string log;
    };
    // GetCapturedStderr also ends the capture, so starting and stopping are paired around a single
    // call and the log holds nothing from an earlier one.
    Outcome focus(std::uint32_t number, sys::AXUIElementRef element) {
        testing::internal::CaptureStderr();
        const auto result = cgs::focus_window_across_spaces(platform.window_cache, platform.candidate_ids,
                                                            scene.target, number, element);
        return {error_text(result), testing::internal::GetCapturedStderr()};
    }

    Scene scene;
    // Part of the fixture object, which gtest creates anew for each test, so cached elements and
    // candidate ids don't carry over.
    platform_macos::state::PlatformState platform;
};

TEST_F(FocusAcrossSpaces, WindowOnAnotherSpaceComesForwardAndOriginKeepsItsFront) {
    auto element = activation_scene::window_element(scene.target, scene.target_far_window);
    ASSERT_TRUE(element);
    const auto [result, log] = focus(scene.target_far_window, element.get());

    EXPECT_EQ(result, "ok");
    EXPECT_EQ(log, activation_scene::expected_log(scene, "", scene.far_space));
    EXPECT_EQ(sim::current_space(), scene.far_space);
    EXPECT_EQ(sim::front_pid(), scene.target);
    EXPECT_EQ(sim::focused_window(scene.target), scene.target_far_window);
    // Each Space has its own front process: the editor leads on the far Space while the one left
    // behind must still show mail.
    EXPECT_EQ(sim::front_pid_of_space(scene.origin_space), scene.other);
    // The restore itself: the origin Space's front set back to the mail application.
    EXPECT_THAT(sim::calls(), testing::Contains(testing::AllOf(
                                  testing::Field(&sim::Call::function, "SLSSpaceSetFrontPSN"),
                                  testing::Field(&sim::Call::detail, "space=" + std::to_string(scene.origin_space) +
                                                                         " pid=" + std::to_string(scene.other)))));

    const auto records = sim::posted_event_records();
    // Stops the test on a wrong count, because the lines below index both records. The down record
    // has to come before the up record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pid, scene.target);
    EXPECT_EQ(records[0].bytes, cgs::event_record(scene.target_far_window, 1));
    EXPECT_EQ(records[1].pid, scene.target);
    EXPECT_EQ(records[1].bytes, cgs::event_record(scene.target_far_window, 2));
}

TEST_F(FocusAcrossSpaces, WindowOnTheCurrentSpaceIsRaisedWithoutRestore) {
    auto element = activation_scene::window_element(scene.target, scene.target_back_window);
    ASSERT_TRUE(element);
    const auto [result, log] = focus(scene.target_back_window, element.get());

    EXPECT_EQ(result, "ok");
    // The window's Space equals the origin, so the run isn't cross-space and origin_front_pid
    // stays None even though mail is in front.
    EXPECT_THAT(log, testing::HasSubstr("target_spaces=[" + std::to_string(scene.origin_space) +
                                        "] cross_space=false origin_front_pid=None\n"));
    EXPECT_THAT(log, testing::HasSubstr(
                         "korvel[cgs-activation]: not cross-space (or couldn't determine origin), "
                         "skipping origin-space restore\n"));
    // With no switch there is no Space left behind, so the restore function must not turn up in
    // the log.
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("SLSSpaceSetFrontPSN")));
    EXPECT_EQ(sim::current_space(), scene.origin_space);
    EXPECT_EQ(sim::focused_window(scene.target), scene.target_back_window);
}

TEST_F(FocusAcrossSpaces, NoRestoreWhenTheTargetWasAlreadyInFront) {
    // With the editor in front beforehand, the origin Space's front and the target are the same
    // process. The window is still on another Space, so this reaches a different skip message from
    // the test above.
    sim::activate_app(scene.target);
    auto element = activation_scene::window_element(scene.target, scene.target_far_window);
    ASSERT_TRUE(element);
    const auto [result, log] = focus(scene.target_far_window, element.get());

    EXPECT_EQ(result, "ok");
    EXPECT_THAT(log, testing::HasSubstr(
                         "korvel[cgs-activation]: origin front pid == target pid, skipping origin-space restore\n"));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("SLSSpaceSetFrontPSN")));
}

TEST_F(FocusAcrossSpaces, UnraisableElementIsRaisedThroughTheWindowFoundAgain) {
    // The application element stands in for a stale element: "AXRaise" fails on it.
    auto stale = activation_scene::application_element(scene.target);
    // Only the element is wrong; the window number is right, and that is what allows the window to
    // be found again.
    const auto [result, log] = focus(scene.target_far_window, stale.get());
    EXPECT_EQ(result, "ok");
    // This line gives the outcome after the second try, so the call count below is what proves
    // that two raises took place.
    EXPECT_THAT(log, testing::HasSubstr("korvel[cgs-activation]: AXRaise -> Ok(())\n"));
    EXPECT_EQ(sim::call_count("AXUIElementPerformAction"), 2u);  // the failed raise, then the found window
    EXPECT_EQ(sim::focused_window(scene.target), scene.target_far_window);
}

TEST_F(FocusAcrossSpaces, UnresolvableWindowLogsInvalidElementAndStillSucceeds) {
    auto element = activation_scene::window_element(scene.target, scene.target_far_window);
    ASSERT_TRUE(element);
    // Closing the window defeats both ways to raise it: the element is now invalid and a new
    // search has nothing to find.
    sim::close_window(scene.target_far_window);
    const auto [result, log] = focus(scene.target_far_window, element.get());
    // The front-process call still brought the application forward.
    EXPECT_EQ(result, "ok");
    EXPECT_THAT(log, testing::HasSubstr("korvel[cgs-activation]: AXRaise -> Err(-25202)\n"));
    EXPECT_EQ(sim::front_pid(), scene.target);
}

TEST_F(FocusAcrossSpaces, ActivationsReleaseEverythingTheyCreate) {
    auto far = activation_scene::window_element(scene.target, scene.target_far_window);
    auto back = activation_scene::window_element(scene.target, scene.target_back_window);
    ASSERT_TRUE(far && back);
    // Taken after the two elements above exist, so they count in both snapshots and cancel out.
    // Any growth in live objects then comes from the activations.
    const auto before = sim::object_stats();
    // The three calls cover a window on another Space, a window on the Space now in view and an
    // application without a window.
    EXPECT_EQ(focus(scene.target_far_window, far.get()).result, "ok");
    EXPECT_EQ(error_text(activation::activate_window(scene.target, back.get())), "ok");
    EXPECT_EQ(error_text(activation::activate_app(scene.other)), "ok");
    const auto after = sim::object_stats();
    EXPECT_EQ(after.live, before.live);
    // Compared with the earlier snapshot, so the test judges only what the three activations add.
    EXPECT_EQ(after.double_releases, before.double_releases);
    EXPECT_EQ(after.uses_after_release, before.uses_after_release);
}

// ---- private functions missing, one at a time. A function slot is filled
// once per process, so each case runs in a fresh child process.

struct MissingCase {
    const char* symbol;
    // Whether focusing still returns ok without the function; among the cases below only
    // GetProcessForPID has false.
    bool succeeds;
};

// gtest finds this overload by argument type and prints the symbol name for a failing case in
// place of the struct's raw bytes.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.symbol; }

class FocusAcrossSpacesMissing : public ::testing::TestWithParam<MissingCase> {};

// Runs in the child: the checks of one missing function; returns the problems.
std::vector<std::string> run_missing_case(const MissingCase& param) {
    // Problems are collected instead of asserted, because a failed expectation in a child process
    // doesn't count in the parent.
    std::vector<std::string> problems;
    auto scene = activation_scene::build();  // resets the stand-in, so hide afterwards
    sim::hide_symbol(param.symbol);
    // Looks its function up directly and fills no slot, so the slots are first filled during the
    // focus call, when the symbol is already hidden.
    auto element = activation_scene::window_element(scene.target, scene.target_far_window);
    platform_macos::state::PlatformState platform;
    testing::internal::CaptureStderr();
    const auto result = cgs::focus_window_across_spaces(platform.window_cache, platform.candidate_ids, scene.target,
                                                        scene.target_far_window, element.get());
    const std::string log = testing::internal::GetCapturedStderr();

    const std::string symbol = param.symbol;
    // Passing the Space the run really ended on lets the log comparison work for each case;
    // whether it was the right Space is checked separately below.
    const std::string expected = activation_scene::expected_log(scene, symbol, sim::current_space());
    if (log != expected) problems.push_back("log:\n" + log + "expected:\n" + expected);
    const std::string want = param.succeeds ? "ok" : "the OS reported that activation failed";
    if (error_text(result) != want) problems.push_back("result " + error_text(result));
    // For GetProcessForPID the sequence stops before it changes anything, so mail must still be in
    // front on the origin Space. The checks further down assume a finished sequence, hence the
    // early return.
    if (!param.succeeds) {
        if (sim::front_pid() != scene.other || sim::current_space() != scene.origin_space) {
            problems.push_back("a failed activation changed the desktop");
        }
        return problems;
    }
    // The Space switch isn't demanded when the front-process call is missing. The raise still
    // works in that case, so the focus check that follows applies to it as well.
    if (symbol != "_SLPSSetFrontProcessWithOptions" && sim::current_space() != scene.far_space) {
        problems.push_back("did not end on the window's Space");
    }
    if (sim::focused_window(scene.target) != scene.target_far_window) problems.push_back("window not focused");
    const bool posted = symbol != "SLPSPostEventRecordTo";
    // A down and an up record make two; without the posting function there must be none.
    if (sim::posted_event_records().size() != (posted ? 2u : 0u)) problems.push_back("event records");
    // A restore needs four functions: three to learn that the window is on another Space and one
    // to carry it out. Hiding any of them rules it out, in step with the cross flag and the
    // restore line of the expected log.
    const bool restored = symbol != "CGSMainConnectionID" && symbol != "CGSCopySpacesForWindows" &&
                          symbol != "CGSManagedDisplayGetCurrentSpace" && symbol != "SLSSpaceSetFrontPSN";
    if (restored && sim::front_pid_of_space(scene.origin_space) != scene.other) {
        problems.push_back("origin Space's front process not restored");
    }
    // Without the restore call the Space left behind keeps the target in front.
    if (symbol == "SLSSpaceSetFrontPSN" && sim::front_pid_of_space(scene.origin_space) != scene.target) {
        problems.push_back("origin Space's front process changed without a restore");
    }
    return problems;
}

TEST_P(FocusAcrossSpacesMissing, LogsAndOutcome) {
    // In this style gtest starts the test program afresh for the child. The "fast" style only
    // forks, so the child would inherit slots that earlier tests had already filled, and hiding a
    // symbol would have no effect.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const MissingCase param = GetParam();
    // The child reports through its exit code, 0 for no problems and 1 otherwise, with the details
    // on stderr. It flushes stderr itself because _Exit ends the process without running
    // destructors or exit handlers.
    EXPECT_EXIT(
        {
            const auto problems = run_missing_case(param);
            for (const auto& p : problems) std::fprintf(stderr, "PROBLEM: %s\n", p.c_str());
            std::fflush(stderr);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(EachFunction, FocusAcrossSpacesMissing,
                         ::testing::Values(MissingCase{"CGSMainConnectionID", true},
                                           MissingCase{"CGSCopySpacesForWindows", true},
                                           MissingCase{"CGSManagedDisplayGetCurrentSpace", true},
                                           MissingCase{"GetProcessForPID", false},
                                           MissingCase{"_SLPSSetFrontProcessWithOptions", true},
                                           MissingCase{"SLPSPostEventRecordTo", true},
                                           MissingCase{"SLSSpaceSetFrontPSN", true}),
                         [](const auto& row) {
                             // gtest advises against underscores in test names, so
                             // "_SLPSSetFrontProcessWithOptions" becomes
                             // "SLPSSetFrontProcessWithOptions". The names must still differ from
                             // one another afterwards.
                             std::string name = row.param.symbol;
                             std::erase(name, '_');
                             return name;
                         });

// Nothing came forward: no front-process call and no window to raise.
TEST(FocusAcrossSpacesFault, NeitherFrontProcessNorRaiseIsAFailure) {
    // A fresh process is needed here too, because this test also hides a symbol before the slots
    // are filled.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Combines two faults that are each survivable alone: without the front-process call the raise
    // still succeeds, and with a closed window the front-process call still works. With both,
    // nothing can bring the editor forward and the result must be an error. The log isn't captured
    // in the child, so the parent can match the -25202 line and confirm that the raise was
    // attempted.
    EXPECT_EXIT(
        {
            auto scene = activation_scene::build();
            sim::hide_symbol("_SLPSSetFrontProcessWithOptions");
            auto element = activation_scene::window_element(scene.target, scene.target_far_window);
            sim::close_window(scene.target_far_window);
            platform_macos::state::PlatformState platform;
            const auto result = cgs::focus_window_across_spaces(platform.window_cache, platform.candidate_ids,
                                                                scene.target, scene.target_far_window, element.get());
            const bool ok = error_text(result) == "the OS reported that activation failed";
            if (!ok) std::fprintf(stderr, "PROBLEM: result %s\n", error_text(result).c_str());
            std::fflush(stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "AXRaise -> Err\\(-25202\\)");
}

}  // namespace
