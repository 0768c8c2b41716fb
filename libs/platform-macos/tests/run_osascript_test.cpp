// How a run's end becomes its result, with children played inside this
// process (the stand-in's osascript itself is exercised in browser_tabs_test).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "macos_sim/control.hpp"
#include "osascript_print.hpp"
#include "platform_macos/browser_tabs.hpp"

namespace platform_macos::browser_tabs {
namespace {

using Kind = OsascriptError::Kind;

// The string converts to the success side of OsascriptResult, so a row reads as plain expected
// output.
OsascriptResult text(std::string s) { return s; }
// With the message left out it is empty, so the denial and time-out cases expect an error that
// carries no text from the child.
OsascriptResult error(Kind kind, std::string message = {}) { return OsascriptError{kind, std::move(message)}; }

// The handler ignores path and arguments and gives the same reply to every run. It holds its own
// copy, so the caller's reply may go out of scope.
void play(sim::ProcessReply reply) {
    sim::set_process_handler("/usr/bin/osascript",
                             [reply](const std::string&, const std::vector<std::string>&) { return reply; });
}

sim::ProcessReply ended(int exit_code, std::string out, std::string err) {
    sim::ProcessReply r;
    r.exit_code = exit_code;
    r.stdout_text = std::move(out);
    r.stderr_text = std::move(err);
    return r;
}

class RunOsascriptThreads : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

TEST_F(RunOsascriptThreads, TheEndOfARunGivesItsResult) {
    struct Case {
        const char* name;
        sim::ProcessReply reply;
        OsascriptResult result;
    };
    // Exit code 0 decides first, whatever standard error says; only a non-zero exit is searched
    // for the denial. Invalid bytes become U+FFFD one by one: 0xff is never valid, and 0xc3 opens
    // a two-byte sequence that "y" cannot continue, so "x\xff\xc3y" gives two replacements and
    // keeps the "y".
    const Case cases[] = {
        {"output whole and untrimmed", ended(0, "  a\x1e\n\n", "warning"), text("  a\x1e\n\n")},
        {"success wins over a code in standard error", ended(0, "ok", "(-1743)"), text("ok")},
        {"invalid UTF-8 in the output", ended(0, "x\xff\xc3y", ""), text("x\xEF\xBF\xBD\xEF\xBF\xBDy")},
        {"the denial code", ended(1, "", "execution error: No. (-1743)"), error(Kind::PermissionDenied)},
        {"the denial in American spelling", ended(1, "", "Not authorized to send Apple events to Safari."),
         error(Kind::PermissionDenied)},
        {"the denial in British spelling, upper case", ended(1, "", "NOT AUTHORISED TO SEND APPLE EVENTS"),
         error(Kind::PermissionDenied)},
        {"a near miss is a failure", ended(1, "", "not authorized to send events"),
         error(Kind::Failed, "not authorized to send events")},
        {"a failure, stripped", ended(2, "partial", "\n  0:5: syntax error (-2741) \n"),
         error(Kind::Failed, "0:5: syntax error (-2741)")},
        {"a failure without words", ended(1, "", ""), error(Kind::Failed, "")},
        {"invalid UTF-8 in the error", ended(1, "", "bad \xff"), error(Kind::Failed, "bad \xEF\xBF\xBD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        // Installed after the reset, so the row runs with its own reply and not the previous one.
        play(c.reply);
        EXPECT_EQ(run_osascript("return 1", {}, std::chrono::seconds(4)), c.result);
    }
}

TEST_F(RunOsascriptThreads, ArgumentsFollowTheScript) {
    play(ended(0, "", ""));
    run_osascript("on run argv\nend run", {"1953", "2"}, std::chrono::seconds(3));
    auto children = sim::spawned_processes();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].path, "/usr/bin/osascript");
    // The script travels as one argument behind -e, newline included, and the caller's arguments
    // follow in order with no separator.
    EXPECT_EQ(children[0].args, (std::vector<std::string>{"-e", "on run argv\nend run", "1953", "2"}));
    EXPECT_TRUE(children[0].reaped);
}

TEST_F(RunOsascriptThreads, ARunPastItsLimitIsKilled) {
    sim::ProcessReply hang;
    hang.hangs = true;
    hang.stdout_text = "partial";
    play(hang);
    const auto start = sim::now();
    // The text "partial" already written by the child is dropped: a timed-out run gives no output.
    EXPECT_EQ(run_osascript("delay 100", {}, std::chrono::seconds(1)), error(Kind::TimedOut));
    EXPECT_GE(sim::now() - start, std::chrono::seconds(1));
    // Bounds the overshoot: with a limit of 1 s, noticing the time-out, killing and reaping must
    // together take under 100 ms.
    EXPECT_LT(sim::now() - start, std::chrono::milliseconds(1100));
    auto children = sim::spawned_processes();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_TRUE(children[0].killed);
    EXPECT_TRUE(children[0].reaped);
}

TEST_F(RunOsascriptThreads, AChildThatIsNoLongerOursIsLeftAlone) {
    sim::ProcessReply hang;
    hang.hangs = true;
    play(hang);
    // ECHILD means the process has no such child to wait for. The pid may then belong to another
    // process, so the run must end as a failure without sending a kill.
    sim::set_child_poll_error(ECHILD);
    EXPECT_EQ(run_osascript("delay 100", {}, std::chrono::seconds(4)),
              error(Kind::Failed, "waiting for osascript failed: No child processes"));
    auto children = sim::spawned_processes();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_FALSE(children[0].killed);
}

TEST_F(RunOsascriptThreads, AToolThatCannotStartIsAFailure) {
    ::setenv("KORVEL_SIM_TOOLS", "/nonexistent-korvel-tools", 1);
    // The result is kept in a variable so that the environment is restored before anything is
    // checked.
    auto result = run_osascript("return 1", {}, std::chrono::seconds(4));
    ::unsetenv("KORVEL_SIM_TOOLS");
    EXPECT_EQ(result, error(Kind::Failed, "could not start osascript: No such file or directory"));
    // A failed start must leave no child record behind, so there is nothing to kill or reap.
    EXPECT_TRUE(sim::spawned_processes().empty());
}

}  // namespace
}  // namespace platform_macos::browser_tabs
