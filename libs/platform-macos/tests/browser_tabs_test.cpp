/*
 * Runs the browser tab listing against a simulated desktop and checks the script sent to
 * osascript, the tabs parsed from its output and the lines written to standard error when a
 * browser fails. A listing starts one osascript child for each running browser, waits for them
 * under a time limit and joins the results in the order of the browser table. The simulator
 * injects slowness, hangs, exit codes and noise per bundle id, and records the runs and children
 * for later inspection. Its state is global, so the fixture resets it around each test, and tests
 * that loop over cases reset it between them.
 */
#include "platform_macos/browser_tabs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "macos_sim/control.hpp"
#include "osascript_print.hpp"
#include "sim_support.hpp"

namespace platform_macos::browser_tabs {
namespace {

using switcher_core::tabs::BrowserTab;
using switcher_core::tabs::TabBounds;
using test::stderr_lines;

// The listing script, line by line, as osascript must receive it; the
// dialect gives lines 9, 13 and 17.
std::string expected_listing(const std::string& id, const std::string& titles, const std::string& active,
                             const std::string& name) {
    // Each tab becomes one record of seven fields: window id, window name, index, active flag,
    // title, URL and bounds, joined by character 31 and ended by character 30. The "is running"
    // test keeps the tell block from launching the browser. The inner try blocks have defaults, so
    // a window without an active tab keeps ai at 0 and marks no tab, while an error outside them
    // skips the rest of that window.
    return "set fs to (ASCII character 31)\n"
           "set rs to (ASCII character 30)\n"
           "set out to \"\"\n"
           "if application id \"" + id + "\" is running then\n"
           "\ttell application id \"" + id + "\"\n"
           "\t\trepeat with w in windows\n"
           "\t\t\ttry\n"
           "\t\t\t\tset wid to (id of w) as text\n"
           "\t\t\t\tset ts to " + titles + "\n"
           "\t\t\t\tset us to URL of tabs of w\n"
           "\t\t\t\tset ai to 0\n"
           "\t\t\t\ttry\n"
           "\t\t\t\t\tset ai to " + active + "\n"
           "\t\t\t\tend try\n"
           "\t\t\t\tset wname to \"\"\n"
           "\t\t\t\ttry\n"
           "\t\t\t\t\tset wname to " + name + "\n"
           "\t\t\t\tend try\n"
           "\t\t\t\tset wb to \"\"\n"
           "\t\t\t\ttry\n"
           "\t\t\t\t\tset b to bounds of w\n"
           "\t\t\t\t\tset wb to (item 1 of b as text) & \",\" & (item 2 of b as text) & \",\" & (item 3 of b as text) & "
           "\",\" & (item 4 of b as text)\n"
           "\t\t\t\tend try\n"
           "\t\t\t\trepeat with i from 1 to count of ts\n"
           "\t\t\t\t\tset act to \"0\"\n"
           "\t\t\t\t\tif i is ai then set act to \"1\"\n"
           "\t\t\t\t\tset out to out & wid & fs & wname & fs & (i as text) & fs & act & fs & (item i of ts) & fs & (item i "
           "of us) & fs & wb & rs\n"
           "\t\t\t\tend repeat\n"
           "\t\t\tend try\n"
           "\t\tend repeat\n"
           "\tend tell\n"
           "end if\n"
           "return out";
}

const std::string kChromeListing = expected_listing("com.google.Chrome", "title of tabs of w", "active tab index of w",
                                                    "title of active tab of w");
const std::string kSafariListing =
    expected_listing("com.apple.Safari", "name of tabs of w", "index of current tab of w", "name of w");

const std::string kTimedOutLine = "korvel[tabs]: listing com.google.Chrome timed out after 4s; its tabs are left out";
const std::string kDeniedLine =
    "korvel[tabs]: Automation permission for com.google.Chrome was denied; its tabs are left out of search (allow it in "
    "System Settings > Privacy & Security > Automation)";

// What the listing keeps of a tab, for comparing whole listings at a glance.
using TabKey = std::tuple<std::string, std::string, std::uint64_t, bool, std::string>;
// Leaves out the URL, window name and bounds, which need checks of their own.
std::vector<TabKey> keys(const std::vector<BrowserTab>& tabs) {
    std::vector<TabKey> out;
    for (const auto& t : tabs) out.emplace_back(t.browser_id, t.window_id, t.index, t.active, t.title);
    return out;
}

// Drops only neighbouring repeats. Chrome, Chrome, Safari gives two entries, but Chrome, Safari,
// Chrome gives three, so results mixed between browsers show up in a comparison.
std::vector<std::string> browsers_in_order(const std::vector<BrowserTab>& tabs) {
    std::vector<std::string> out;
    for (const auto& t : tabs) {
        if (out.empty() || out.back() != t.browser_id) out.push_back(t.browser_id);
    }
    return out;
}

// The recorded arguments of the osascript run aimed at `bundle_id`.
std::vector<std::string> recorded_args(const std::string& bundle_id) {
    std::vector<std::string> found;
    for (const auto& run : sim::tool_runs()) {
        // The closing quote is part of the search text, so an id that is merely the beginning of a
        // longer one does not match. The size test guards the access to args[1], and without a
        // match the result stays empty.
        if (run.args.size() >= 2 && run.args[1].find("application id \"" + bundle_id + "\"") != std::string::npos) {
            EXPECT_TRUE(found.empty()) << "two runs for " << bundle_id;
            found = run.args;
        }
    }
    return found;
}

// No child of the stand-in is left: each was reaped, and no real process remains.
void expect_no_child_left() {
    for (const auto& child : sim::spawned_processes()) {
        EXPECT_TRUE(child.reaped) << child.pid;
        // A zero os_pid is skipped because kill with pid 0 addresses the caller's whole process
        // group.
        if (child.os_pid != 0) {
            errno = 0;
            // Signal 0 sends nothing and only asks whether the pid exists. A child that had exited
            // without being waited for would still be found, so ESRCH also confirms the reaping.
            EXPECT_EQ(::kill(child.os_pid, 0), -1);
            EXPECT_EQ(errno, ESRCH);
        }
    }
}

sim::OsascriptFault failing(int exit_code, std::string stderr_text) {
    sim::OsascriptFault f;
    f.exit_code = exit_code;
    f.stderr_text = std::move(stderr_text);
    return f;
}

// Each case gets the default desktop, listening on a socket of its own for
// the stand-in's osascript.
class BrowserTabsThreads : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        static std::atomic<int> counter{0};
        // The process id separates test programs running side by side, and the static counter
        // separates the tests within one program.
        socket_ = "/tmp/korvel-tabs-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sock";
        // Several tests call sim::reset() again and go on listing, so they depend on this server
        // outliving a reset.
        auto problem = sim::start_control_server(socket_);
        ASSERT_FALSE(problem) << *problem;
    }
    void TearDown() override {
        sim::stop_control_server();
        sim::reset();
    }

    std::string socket_;
};

TEST_F(BrowserTabsThreads, EachRunningBrowserGetsItsDialectsScript) {
    // A length mismatch stops the test here, before whole scripts are compared.
    ASSERT_EQ(kChromeListing.size(), tab_listing_script("com.google.Chrome", ScriptDialect::Chromium).size());
    auto tabs = list_tabs();
    const auto chrome = recorded_args("com.google.Chrome");
    const auto safari = recorded_args("com.apple.Safari");
    ASSERT_EQ(chrome.size(), 2u);
    ASSERT_EQ(safari.size(), 2u);
    EXPECT_EQ(chrome[0], "-e");
    EXPECT_EQ(chrome[1], kChromeListing);
    EXPECT_EQ(safari[0], "-e");
    EXPECT_EQ(safari[1], kSafariListing);
    for (const auto& text : {chrome[1], safari[1]}) {
        // The script has 33 lines joined by 32 newlines, with none after the last.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
        EXPECT_NE(text.back(), '\n');
    }
    // Two runs in total, although Chrome has two processes: runs go by browser, not by process.
    EXPECT_EQ(sim::tool_runs().size(), 2u);
    expect_no_child_left();
}

TEST_F(BrowserTabsThreads, ListsEveryTabOfEveryRunningBrowserInTableOrder) {
    auto tabs = list_tabs();
    // Chrome (the first of its two processes, windows front to back), then Safari.
    const std::vector<TabKey> expected = {
        {"com.google.Chrome", "1953", 1, true, "Inbox (3) - alex@example.com - Gmail"},
        {"com.google.Chrome", "1953", 2, false, "Google Calendar - Week of 9 March"},
        {"com.google.Chrome", "1953", 3, false, "Add tab search by korvel-dev \u00b7 Pull Request #214"},
        {"com.google.Chrome", "1961", 1, true, "Quarterly plan - Google Docs"},
        {"com.google.Chrome", "1961", 2, false, "Budget 2026 - Google Sheets"},
        {"com.google.Chrome", "1974", 1, true, "Lo-fi beats - YouTube"},
        {"com.apple.Safari", "8102", 1, true, "Apple"},
        {"com.apple.Safari", "8102", 2, false, "Weather \u2014 Lisbon"},
        {"com.apple.Safari", "8110", 1, false, "Pull requests \u00b7 korvel/korvel"},
        {"com.apple.Safari", "8110", 2, true, "korvel/korvel: Keyboard-driven switcher"},
        {"com.apple.Safari", "8110", 3, false, "Issues \u00b7 korvel/korvel"},
        {"com.apple.Safari", "8117", 1, true, "Hacker News"},
    };
    EXPECT_EQ(keys(tabs), expected);
    // The comparison above does not stop the test when it fails, so this assertion protects the
    // fixed indexes below.
    ASSERT_EQ(tabs.size(), expected.size());
    // Chromium names a window after its active tab, Safari after the window.
    EXPECT_EQ(tabs[1].window_name, "Inbox (3) - alex@example.com - Gmail");
    // Entry 8 is the first, inactive tab of window 8110, yet it carries the title of the active
    // second tab, since the window name is shared by all tabs of a window.
    EXPECT_EQ(tabs[8].window_name, "korvel/korvel: Keyboard-driven switcher");
    EXPECT_EQ(tabs[0].url, "https://mail.google.com/mail/u/0/#inbox");
    EXPECT_EQ(tabs[0].bounds, (TabBounds{100, 50, 1440, 980}));
    // The script reports left, top, right and bottom, while the parsed value holds origin and
    // size. This window has right edge 1800 + 1600 = 3400 and bottom edge 40 + 1200 = 1240.
    EXPECT_EQ(tabs[11].bounds, (TabBounds{1800, 40, 1600, 1200}));
}

TEST_F(BrowserTabsThreads, ResultsKeepTheTableOrderWhicheverBrowserFinishesLast) {
    for (const char* slow : {"com.google.Chrome", "com.apple.Safari"}) {
        SCOPED_TRACE(slow);
        // Clears the delay set for the previous browser, so exactly one is slow in each pass.
        sim::reset();
        sim::OsascriptFault fault;
        fault.duration = std::chrono::seconds(2);
        sim::set_osascript_fault(slow, fault);
        const auto start = sim::now();
        auto tabs = list_tabs();
        // The lower bound shows that the listing really waited for the slow browser, which makes
        // the order check below meaningful.
        EXPECT_GE(sim::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(browsers_in_order(tabs), (std::vector<std::string>{"com.google.Chrome", "com.apple.Safari"}));
        EXPECT_EQ(tabs.size(), 12u);
    }
}

TEST_F(BrowserTabsThreads, AHangingBrowserIsCutAtTheLimitAndTheOthersStillCome) {
    sim::OsascriptFault hang;
    hang.hangs = true;
    sim::set_osascript_fault("com.google.Chrome", hang);
    const auto start = sim::now();
    std::vector<BrowserTab> tabs;
    auto lines = stderr_lines([&] { tabs = list_tabs(); });
    const auto spent = sim::now() - start;
    EXPECT_GE(spent, std::chrono::seconds(4));
    // The 200 ms of slack leaves no room for a second wait, so the hang may cost the whole listing
    // its limit only once.
    EXPECT_LT(spent, std::chrono::milliseconds(4200));
    EXPECT_EQ(lines, std::vector<std::string>{kTimedOutLine});
    EXPECT_EQ(browsers_in_order(tabs), std::vector<std::string>{"com.apple.Safari"});
    EXPECT_EQ(tabs.size(), 6u);
    bool chrome_killed = false;
    for (const auto& child : sim::spawned_processes()) {
        // The script is argument 1, after "-e", and it names the browser, which tells Chrome's
        // child from Safari's.
        if (child.args.at(1).find("com.google.Chrome") != std::string::npos) chrome_killed = child.killed;
    }
    EXPECT_TRUE(chrome_killed);
    expect_no_child_left();
}

// The wordings share no single exact text: they differ in spelling, in case, and in one only the
// number -1743 is there. Each must lead to the same line, with none of the original message in it.
TEST_F(BrowserTabsThreads, AutomationDenialGivesOneLineInEveryWording) {
    struct Case {
        const char* name;
        std::function<void()> deny;
    };
    const Case cases[] = {
        {"the permission, as the Mac words it", [] { sim::set_automation("com.google.Chrome", false); }},
        {"British spelling",
         [] {
             sim::set_osascript_fault("com.google.Chrome",
                                      failing(1, "execution error: Not authorised to send Apple events to Google Chrome."));
         }},
        {"other capitals",
         [] { sim::set_osascript_fault("com.google.Chrome", failing(1, "NOT AUTHORIZED TO SEND APPLE EVENTS")); }},
        {"only the code", [] { sim::set_osascript_fault("com.google.Chrome", failing(1, "execution error: refused (-1743)")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also gives back the Automation permission that the first case takes away; otherwise the
        // later cases would be denied for that reason and not by their own message.
        sim::reset();
        c.deny();
        std::vector<BrowserTab> tabs;
        auto lines = stderr_lines([&] { tabs = list_tabs(); });
        EXPECT_EQ(lines, std::vector<std::string>{kDeniedLine});
        EXPECT_EQ(browsers_in_order(tabs), std::vector<std::string>{"com.apple.Safari"});
    }
}

TEST_F(BrowserTabsThreads, AFailureGivesItsStrippedStandardError) {
    struct Case {
        const char* name;
        sim::OsascriptFault fault;
        std::string line;
    };
    // The second message ends in U+00A0, a no-break space, so stripping has to go beyond ASCII
    // white space. With an empty message the line still ends in the colon and space.
    const Case cases[] = {
        {"empty standard error", failing(1, ""), "korvel[tabs]: listing com.google.Chrome failed: "},
        {"white space around the message", failing(2, " \n\t0:12: syntax error: A identifier can't go here. (-2740)\n \u00a0"),
         "korvel[tabs]: listing com.google.Chrome failed: 0:12: syntax error: A identifier can't go here. (-2740)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::set_osascript_fault("com.google.Chrome", c.fault);
        std::vector<BrowserTab> tabs;
        auto lines = stderr_lines([&] { tabs = list_tabs(); });
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_EQ(tabs.size(), 6u);
    }
}

// Both streams carry more than a pipe usually holds, so they must be read while the child is
// running. Reading one to its end before the other, or waiting for the exit first, would leave the
// child blocked on a write until the time limit.
TEST_F(BrowserTabsThreads, AMegabyteOnEachStreamComesBackWhole) {
    ASSERT_FALSE(sim::load_scene_json(R"({"displays": [{"id": 1, "spaces": [{"id": 1}]}],
        "apps": [{"pid": 500, "bundle_id": "com.apple.Safari", "name": "Safari",
                  "windows": [{"number": 101, "title": "Reading list", "bounds": [0, 25, 1200, 800]}]}]})"));
    sim::BrowserWindowSpec many;
    many.script_id = 31;
    many.active = 1;
    std::string expected;
    for (int i = 1; i <= 6000; ++i) {
        sim::TabSpec tab{"Tab " + std::to_string(i) + std::string(100, 't'), "https://example.com/" + std::string(100, 'u')};
        // The bounds come from origin 0,25 and size 1200 by 800, so the bottom edge is 25 + 800 =
        // 825. They sit in a literal of their own because the hex escape before them would swallow
        // the digit 0. This text must be built before the tab is moved into the list.
        expected += "31\x1fReading list\x1f" + std::to_string(i) + "\x1f" + (i == 1 ? "1" : "0") + "\x1f" + tab.title +
                    "\x1f" + tab.url + "\x1f" + "0,25,1200,825\x1e";
        many.tabs.push_back(std::move(tab));
    }
    // The newline that osascript prints after its result stays in the raw text; the parsed listing
    // below must not turn it into a further tab.
    expected += "\n";
    // The shortest record takes 261 bytes, so 6000 of them come to at least 1,566,000, above the
    // 1,048,576 required.
    ASSERT_GT(expected.size(), 1u << 20);
    sim::set_browser_window(101, many);
    sim::OsascriptFault noisy;
    noisy.stderr_noise = 1 << 20;
    sim::set_osascript_fault("com.apple.Safari", noisy);

    auto result = run_osascript(tab_listing_script("com.apple.Safari", ScriptDialect::Safari), {}, std::chrono::seconds(4));
    // A megabyte on standard error does not make the run a failure; the variant still holds the
    // output.
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), expected);
    auto tabs = list_tabs();
    ASSERT_EQ(tabs.size(), 6000u);
    EXPECT_EQ(tabs.back().index, 6000u);
    expect_no_child_left();
}

TEST_F(BrowserTabsThreads, AnInvalidByteInATitleBecomesAReplacementCharacter) {
    sim::OsascriptFault bad;
    bad.invalid_utf8 = true;
    sim::set_osascript_fault("com.apple.Safari", bad);
    auto tabs = list_tabs();
    ASSERT_EQ(tabs.size(), 12u);
    // Entry 6 is Safari's first tab, after Chrome's six. Only the bad byte is replaced: the rest
    // of the title, the window name and the other browser's tabs stay as they were.
    EXPECT_EQ(tabs[6].title, "Apple\xEF\xBF\xBD");
    EXPECT_EQ(tabs[6].window_name, "Apple");
    EXPECT_EQ(tabs[0].title, "Inbox (3) - alex@example.com - Gmail");
}

TEST_F(BrowserTabsThreads, NoBrowserRunningSpawnsNothing) {
    // Chrome runs as two processes here, so three applications have to quit before no listed
    // browser remains.
    for (pid_t pid : {423, 431, 412}) sim::quit_app(pid);
    EXPECT_TRUE(running_browsers().empty());
    EXPECT_TRUE(list_tabs().empty());
    EXPECT_TRUE(sim::spawned_processes().empty());
    EXPECT_TRUE(sim::tool_runs().empty());
}

TEST_F(BrowserTabsThreads, ABrowserGoneBeforeItsScriptGivesNoTabsAndNoLine) {
    const Browser edge = kBrowsers[1];
    ASSERT_EQ(edge.bundle_id, "com.microsoft.edgemac");
    const auto apps_before = sim::apps().size();
    std::vector<BrowserTab> tabs;
    // Calls the listing for one browser directly, without first asking which are running. The
    // script is therefore run once, and its own "is running" test leaves the output empty.
    auto lines = stderr_lines([&] { tabs = list_browser_tabs(edge); });
    EXPECT_TRUE(tabs.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(sim::tool_runs().size(), 1u);
    EXPECT_EQ(sim::apps().size(), apps_before);  // never launched
    EXPECT_FALSE(sim::pid_of_bundle("com.microsoft.edgemac"));
}

TEST_F(BrowserTabsThreads, RunningBrowsersFollowTheTable) {
    sim::AppSpec vivaldi;
    vivaldi.bundle_id = "com.vivaldi.Vivaldi";
    sim::AppSpec edge;
    edge.bundle_id = "com.microsoft.edgemac";
    sim::AppSpec nameless;  // no bundle id
    sim::AppSpec firefox;
    firefox.bundle_id = "org.mozilla.firefox";
    // Vivaldi is launched before Edge but must come after it, so launch order cannot pass for
    // table order. The nameless application and Firefox must be left out.
    for (const auto& app : {vivaldi, nameless, edge, firefox}) sim::launch_app(app);
    auto running = running_browsers();
    const std::vector<Browser> expected = {kBrowsers[0], kBrowsers[1], kBrowsers[4], kBrowsers[5]};
    EXPECT_EQ(running, expected);
}

// A poll that fails gives up on the run, but never on ending the child.
TEST_F(BrowserTabsThreads, AFailedPollStillKillsAndReapsTheChild) {
    sim::OsascriptFault hang;
    // A hanging child is certain to be alive when the poll fails, so the kill checked below comes
    // from giving up on the run.
    hang.hangs = true;
    sim::set_osascript_fault("com.google.Chrome", hang);
    sim::set_child_poll_error(EINVAL);
    auto result = run_osascript(kChromeListing, {}, std::chrono::seconds(4));
    // Set back at once, because the error is simulator state and would reach later polls as well.
    sim::set_child_poll_error(0);
    ASSERT_TRUE(std::holds_alternative<OsascriptError>(result));
    EXPECT_EQ(std::get<OsascriptError>(result),
              (OsascriptError{OsascriptError::Kind::Failed, "waiting for osascript failed: Invalid argument"}));
    auto children = sim::spawned_processes();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_TRUE(children[0].killed);
    expect_no_child_left();
}

}  // namespace
}  // namespace platform_macos::browser_tabs
