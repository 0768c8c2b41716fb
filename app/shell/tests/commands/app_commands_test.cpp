// The application and permission commands through the router, over the
// stand-in Mac (its permissions, its keyboard tap and its system tools).

#include "app_lib/app_commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <thread>

#include "../test_files.hpp"
#include "command_support.hpp"
#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"
#include "switcher/platform_gesture.hpp"

namespace {

using app_lib::commands::Json;
using app_lib::commands::Router;
using shell_test::answer_of;
using shell_test::error;
using shell_test::invoke;
using shell_test::ok;
using switcher::platform::GestureControl;

// Compared as the whole error text in the retry test, so a change in the command's wording, even
// of one character, shows there.
constexpr const char* kTapRefused = "failed to create the CGEventTap (missing Accessibility/Input Monitoring permission?)";

// Runs the commands through a real router whose host is a set of lambdas over this fixture's own
// fields. A test sets visible_ or restart_error_, invokes a command by name, then reads the
// effects back from hidden_, policies_ and log_. The lambdas capture this, so they see a field's
// value at the moment of the call and a test may change it between calls.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stand-in's scripted tools write from threads of this process;
        // one whose reader gave up at the time limit must not end it.
        ::signal(SIGPIPE, SIG_IGN);
        // The simulated system is reached through free functions, not an object of the fixture, so
        // it is reset here and in TearDown to keep one test's permissions and processes out of the
        // next.
        sim::reset();
        // Work left queued would be counted by pending(), and the tests that spin until it is
        // nonzero would go on before their own request was queued.
        sim::test_host::drain_main_queue();
        app_lib::commands::AppHost host;
        host.version = "1.4.2";
        // The label is recorded before the lookup, so hidden_ shows each attempt, even for a
        // window that does not exist and gets false.
        host.hide_window = [this](std::string_view label) {
            hidden_.emplace_back(label);
            auto it = visible_.find(std::string(label));
            if (it == visible_.end()) return false;
            it->second = false;
            return true;
        };
        host.window_visible = [this](std::string_view label) {
            // Uses find, not operator[], because a mere question must not add the label:
            // hide_window would then take the window for an existing one.
            auto it = visible_.find(std::string(label));
            return it != visible_.end() && it->second;
        };
        host.set_activation_policy = [this](sys::NSApplicationActivationPolicy p) { policies_.push_back(p); };
        // An empty optional stands for a restart that worked, a text for the reason it did not.
        host.restart = [this] { return restart_error_; };
        host.log = log_.sink();
        app_lib::commands::add_app_commands(router_, host);
        app_lib::commands::add_permission_commands(router_, log_.sink());
    }
    void TearDown() override {
        gestures_.reset();
        sim::reset();
    }

    // Left out of SetUp because one test needs a router without this state. The fixture keeps the
    // same pointer it hands to the router, so a test can look at the controller the commands act
    // on.
    void manage_gestures() {
        gestures_ = std::make_shared<GestureControl>(switcher::bindings::default_main_binding,
                                                     switcher::bindings::LaneBindings{},
                                                     [](const switcher::platform::SwitcherCommand&) {},
                                                     GestureControl::Options{log_.sink(), {}, {}, {}});
        router_.state().manage(gestures_);
    }

    // The arguments of every start of `path`.
    static std::vector<std::vector<std::string>> runs_of(const std::string& path) {
        // Keeps the order of spawned_processes(), which the pane test relies on when it takes
        // back() as the latest start.
        std::vector<std::vector<std::string>> out;
        for (const auto& r : sim::spawned_processes())
            if (r.path == path) out.push_back(r.args);
        return out;
    }

    // The task starter refuses everything, so an asynchronous command would be answered with
    // kNotStarted. A proper answer in these tests therefore also shows that the command ran within
    // the call.
    Router router_{[](std::function<void()>) { return false; }};
    shell_test::Lines log_;
    std::map<std::string, bool> visible_;
    std::vector<std::string> hidden_;
    std::vector<sys::NSApplicationActivationPolicy> policies_;
    std::optional<std::string> restart_error_;
    std::shared_ptr<GestureControl> gestures_;
};

TEST_F(CommandsTest, DebugLogWritesTheMessageAsOneFrontendLine) {
    // The empty message still makes a line, and the one with line breaks stays a single entry.
    // take() empties the list, so each round compares only its own line.
    for (const char* message : {"render failed: TypeError: x is undefined", "", "first\nsecond\nthird"}) {
        EXPECT_EQ(answer_of(router_, "debug_log", Json{{"message", message}}), ok(nullptr));
        EXPECT_EQ(log_.take(), std::vector<std::string>{std::string("korvel[frontend]: ") + message});
    }
    // A missing key and a key holding null are different faults with different texts. The empty
    // log checked at the end shows that neither reached the writing.
    EXPECT_EQ(answer_of(router_, "debug_log", Json{{"msg", "x"}}),
              error("invalid args `message` for command `debug_log`: command debug_log missing required key message"));
    EXPECT_EQ(answer_of(router_, "debug_log", Json{{"message", nullptr}}),
              error("invalid args `message` for command `debug_log`: invalid type: null, expected a string"));
    EXPECT_TRUE(log_.take().empty());
}

TEST_F(CommandsTest, RenderAcknowledgementReadsItsTextAndDoesNothingElse) {
    // The command has no visible effect, so only the two refusals below, for a bytes payload and
    // for an integer, show that it reads its argument at all.
    EXPECT_EQ(answer_of(router_, "vm_test_render_ack", Json{{"selection", "0,3"}}), ok(nullptr));
    EXPECT_EQ(answer_of(router_, "vm_test_render_ack", app_lib::bridge::Payload(std::string("raw"))),
              error("invalid args `selection` for command `vm_test_render_ack`: command vm_test_render_ack expected a "
                    "value for key selection but the IPC call used a bytes payload"));
    EXPECT_EQ(answer_of(router_, "vm_test_render_ack", Json{{"selection", 4}}),
              error("invalid args `selection` for command `vm_test_render_ack`: invalid type: integer `4`, expected a "
                    "string"));
    EXPECT_TRUE(log_.take().empty());
}

TEST_F(CommandsTest, HideWindowHidesBothSettingsWindowsAndRecomputesThePolicy) {
    struct Case {
        const char* name;
        std::map<std::string, bool> visible;
        sys::NSApplicationActivationPolicy policy;
    };
    // The expected policy follows what is left visible after hiding. With both settings windows
    // shown and main hidden, nothing remains, so it is Accessory; with main shown, main remains
    // and it is Regular.
    const Case cases[] = {
        {"settings shown, preview hidden", {{"main", false}, {"settings", true}, {"live_preview", false}},
         sys::NSApplicationActivationPolicyAccessory},
        {"both shown", {{"main", false}, {"settings", true}, {"live_preview", true}},
         sys::NSApplicationActivationPolicyAccessory},
        {"overlay showing", {{"main", true}, {"settings", true}, {"live_preview", false}},
         sys::NSApplicationActivationPolicyRegular},
        {"no settings windows", {{"main", false}}, sys::NSApplicationActivationPolicyAccessory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        visible_ = c.visible;
        hidden_.clear();
        policies_.clear();
        // In the last case the host answers false for both labels, yet the command still tries the
        // second one, sets the policy and answers null.
        EXPECT_EQ(answer_of(router_, "hide_window"), ok(nullptr));
        EXPECT_EQ(hidden_, (std::vector<std::string>{"settings", "live_preview"}));
        // operator[] adds a missing label as false, so this also holds for the case without
        // settings windows. The next round replaces the whole map.
        EXPECT_FALSE(visible_["settings"]);
        EXPECT_FALSE(visible_["live_preview"]);
        // A vector of one element: the policy is set exactly once for each call.
        EXPECT_EQ(policies_, std::vector<sys::NSApplicationActivationPolicy>{c.policy});
    }
}

// The failure appears twice, as the plain reason in the answer and with the command's name in the
// log.
TEST_F(CommandsTest, RestartThatCannotStartTheNewProcessStaysAndAnswersWhy) {
    restart_error_ = "could not start /opt/korvel/korvel";
    EXPECT_EQ(answer_of(router_, "restart_app"), error("could not start /opt/korvel/korvel"));
    EXPECT_EQ(log_.take(),
              std::vector<std::string>{"korvel[commands]: restart_app FAILED: could not start /opt/korvel/korvel"});

    // A restart that worked has ended this process; the request is never answered.
    restart_error_.reset();
    // Uses invoke rather than answer_of, since a missing answer alone would also fit a name the
    // router does not know; handled tells the two apart.
    const auto call = invoke(router_, "restart_app");
    EXPECT_TRUE(call.handled);
    EXPECT_FALSE(call.answer);
}

TEST_F(CommandsTest, AppInfoTakesTheSystemVersionFromSwVers) {
    struct Case {
        const char* name;
        sim::ProcessReply reply;
        const char* os_version;
    };
    // The replies give standard output, error output and exit status, then optionally a delay and
    // a flag for never ending. White space is cut at both ends and what is left decides: exit
    // status 3 with "13.6" still answers 13.6, while empty output, invalid UTF-8 or no answer in
    // time gives "unknown".
    const Case cases[] = {
        {"plain", {"14.5\n", "", 0}, "14.5"},
        {"padded", {" \t 15.0.1  \n\n", "", 0}, "15.0.1"},
        {"only white space", {"  \n\t", "", 0}, "unknown"},
        {"nothing", {"", "sw_vers: error\n", 1}, "unknown"},
        {"fails but prints", {"13.6\n", "warning\n", 3}, "13.6"},
        {"not UTF-8", {"14.\xff\n", "", 0}, "unknown"},
        {"hangs", {"", "", 0, {}, true}, "unknown"},
        {"slower than the limit", {"14.5\n", "", 0, std::chrono::seconds(30)}, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also forgets the processes of the round before; otherwise runs_of would return more than
        // the one start expected below.
        sim::reset();
        sim::set_process_handler("/usr/bin/sw_vers", [&](const std::string&, const std::vector<std::string>&) {
            return c.reply;
        });
        // Both readings come from sim::now, so the limit is measured on the simulation's clock.
        const auto started = sim::now();
        // The unknown argument x is ignored. Answers are compared as JSON text, so spacing and key
        // order count too.
        EXPECT_EQ(answer_of(router_, "get_app_info", Json{{"x", 1}}),
                  ok(Json::parse(std::string(R"({"appVersion":"1.4.2","osVersion":")") + c.os_version + "\"}")));
        // One start with one argument, also in the failing cases: the command does not try again.
        EXPECT_EQ(runs_of("/usr/bin/sw_vers"), std::vector<std::vector<std::string>>{{"-productVersion"}});
        // A tool that does not end is given the time limit and no more.
        EXPECT_LE(sim::now() - started, app_lib::kToolLimit + std::chrono::milliseconds(100));
        // Holds for the tool that never ends as well, so giving up on it must not leave an
        // unreaped child behind.
        for (const auto& r : sim::spawned_processes()) EXPECT_TRUE(r.reaped) << r.path;
    }
}

TEST_F(CommandsTest, AppInfoWithoutSwVersAnswersUnknown) {
    // No handler and no stand-in tool where tools are looked for.
    shell_test::TempDir empty;
    ::setenv("KORVEL_SIM_TOOLS", empty.path().c_str(), 1);
    // The answer is kept so that the variable can be cleared before the checks. The environment
    // belongs to the whole process and would otherwise reach later tests.
    const auto answer = answer_of(router_, "get_app_info");
    ::unsetenv("KORVEL_SIM_TOOLS");
    EXPECT_EQ(answer, ok(Json::parse(R"({"appVersion":"1.4.2","osVersion":"unknown"})")));
    // Position 2 is right after the opening brace and quote, so this fails if another key is
    // written first.
    EXPECT_EQ(answer_of(router_, "get_app_info")->json.find("appVersion"), 2u) << "appVersion comes first";
}

TEST_F(CommandsTest, PermissionCommandsNeedTheControllersState) {
    // request_input_monitoring_permission is not in this list: the tests that call it from another
    // thread manage no controller and still get its ordinary answer.
    for (const char* name : {"accessibility_status", "gesture_listener_status", "request_accessibility_permission",
                             "screen_recording_status", "request_screen_recording_permission",
                             "retry_gesture_listener", "input_monitoring_status"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(answer_of(router_, name), error(app_lib::commands::state_not_managed("state", name)));
    }
    EXPECT_TRUE(log_.take().empty());
}

TEST_F(CommandsTest, StatusCommandsAnswerAndLogTheSystemsAnswerEachTime) {
    manage_gestures();
    struct Case {
        const char* name;
        bool accessibility;
        bool screen;
        sys::IOHIDAccessType input;
        bool ax_answer, screen_answer, input_answer;
    };
    // Input monitoring has three states but the answer is a boolean: only Granted gives true, and
    // Unknown counts as false just like Denied.
    const Case cases[] = {
        {"all granted", true, true, sys::kIOHIDAccessTypeGranted, true, true, true},
        {"all refused", false, false, sys::kIOHIDAccessTypeDenied, false, false, false},
        {"input monitoring never decided", true, false, sys::kIOHIDAccessTypeUnknown, true, false, false},
    };
    const auto f = [](bool v) { return std::string(v ? "true" : "false"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::set_accessibility(c.accessibility);
        sim::set_screen_recording(c.screen);
        sim::set_input_monitoring(c.input);
        // Drops whatever was logged before, so the list below holds only this round's four lines.
        log_.take();
        EXPECT_EQ(answer_of(router_, "accessibility_status"), ok(c.ax_answer));
        EXPECT_EQ(answer_of(router_, "screen_recording_status"), ok(c.screen_answer));
        EXPECT_EQ(answer_of(router_, "input_monitoring_status"), ok(c.input_answer));
        // False even with all permissions granted, because managing the controller does not start
        // its tap; the retry test shows the command that does.
        EXPECT_EQ(answer_of(router_, "gesture_listener_status"), ok(false));
        EXPECT_EQ(log_.take(), (std::vector<std::string>{
                                   "korvel[commands]: accessibility_status -> " + f(c.ax_answer),
                                   "korvel[commands]: screen_recording_status -> " + f(c.screen_answer),
                                   "korvel[commands]: input_monitoring_status -> " + f(c.input_answer),
                                   "korvel[commands]: gesture_listener_status -> false",
                               }));
    }
}

TEST_F(CommandsTest, RequestCommandsAnswerWhatTheSystemSaysAtOnce) {
    // The calls below come from the test's own thread, where the input monitoring request is
    // answered without anyone draining the main queue. The two tests after this one cover a caller
    // on another thread.
    manage_gestures();
    sim::set_accessibility(false);
    sim::set_screen_recording(false);
    sim::set_input_monitoring(sys::kIOHIDAccessTypeUnknown);
    EXPECT_EQ(answer_of(router_, "request_accessibility_permission"), ok(false));
    EXPECT_EQ(answer_of(router_, "request_screen_recording_permission"), ok(false));
    EXPECT_EQ(answer_of(router_, "request_input_monitoring_permission"), ok(false));
    // Each refused request raised its own prompt exactly once, and the answer did not wait for the
    // user's decision.
    EXPECT_EQ(sim::permissions().accessibility_prompts, 1);
    EXPECT_EQ(sim::permissions().screen_recording_prompts, 1);
    EXPECT_EQ(sim::permissions().input_monitoring_prompts, 1);

    // The same commands are asked again after the grant, which shows that the earlier refusal is
    // not remembered.
    sim::set_accessibility(true);
    sim::set_screen_recording(true);
    sim::set_input_monitoring(sys::kIOHIDAccessTypeGranted);
    EXPECT_EQ(answer_of(router_, "request_accessibility_permission"), ok(true));
    EXPECT_EQ(answer_of(router_, "request_screen_recording_permission"), ok(true));
    EXPECT_EQ(answer_of(router_, "request_input_monitoring_permission"), ok(true));
    // Unlike the status commands, the request commands write no log line when they work.
    EXPECT_TRUE(log_.take().empty());
}

TEST_F(CommandsTest, InputMonitoringRequestFromAnotherThreadWaitsForTheMainThread) {
    sim::set_input_monitoring(sys::kIOHIDAccessTypeUnknown);
    // Written by the caller thread and read here only after join(), so it needs no lock.
    std::optional<shell_test::Answer> answer;
    std::thread caller([&] { answer = answer_of(router_, "request_input_monitoring_permission"); });
    // Nothing is asked until the main thread takes the request up.
    while (sim::test_host::main_queue().pending() == 0) std::this_thread::yield();
    // The request is queued but not yet run, so a prompt counted here would have been raised on
    // the caller's thread.
    EXPECT_EQ(sim::permissions().input_monitoring_prompts, 0);
    while (sim::test_host::drain_main_queue() == 0) std::this_thread::yield();
    // Must come after the draining: the caller stays in its request until the main thread has run
    // it, and joining first would leave nobody to do so.
    caller.join();
    // The prompt was shown; the answer is the system's at that moment.
    EXPECT_EQ(answer, ok(false));
    EXPECT_EQ(sim::permissions().input_monitoring_prompts, 1);
    EXPECT_TRUE(log_.take().empty());
}

// The counterpart of the test above: the queue is not drained until the caller has given up.
TEST_F(CommandsTest, InputMonitoringRequestNotTakenUpByTheMainThreadAnswersFalse) {
    std::optional<shell_test::Answer> answer;
    std::thread caller([&] { answer = answer_of(router_, "request_input_monitoring_permission"); });
    while (sim::test_host::main_queue().pending() == 0) std::this_thread::yield();
    // The main thread stays busy past the wait.
    sim::advance(app_lib::commands::kMainThreadWait + std::chrono::seconds(1));
    // The clock was moved one second past kMainThreadWait, which ends the caller's wait although
    // nothing ran its request.
    caller.join();
    // Runs what is still queued, now that the caller has its answer. The prompt count of 0 below
    // shows that a late request no longer asks the user.
    sim::test_host::drain_main_queue();
    EXPECT_EQ(answer, ok(false));
    EXPECT_EQ(sim::permissions().input_monitoring_prompts, 0);
    const auto lines = log_.take();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can only match at the very start, so this checks the prefix and leaves
    // the reason after the colon open.
    EXPECT_EQ(lines[0].rfind("korvel[commands]: FAILED to dispatch request_input_monitoring_permission to the main "
                             "thread: ",
                             0),
              0u);
}

TEST_F(CommandsTest, PaneCommandsStartOpenWithTheirAddressAndAnswerAtOnce) {
    // The last field makes the tool never end, so a command that waited for it could not answer as
    // expected below.
    sim::set_process_handler("/usr/bin/open", [](const std::string&, const std::vector<std::string>&) {
        return sim::ProcessReply{"", "", 0, {}, true};  // System Settings takes its time
    });
    const std::pair<const char*, const char*> cases[] = {
        {"open_accessibility_settings",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
        {"open_input_monitoring_settings",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"},
        {"open_screen_recording_settings",
         "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
        {"open_login_items_settings", "x-apple.systempreferences:com.apple.LoginItems-Settings.extension"},
    };
    for (const auto& [name, pane] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(answer_of(router_, name), ok(nullptr));
        EXPECT_EQ(runs_of("/usr/bin/open").back(), std::vector<std::string>{pane});
    }
    // Four commands, four starts: together with the check of back() in the loop, each command
    // started the tool once.
    EXPECT_EQ(runs_of("/usr/bin/open").size(), 4u);
    EXPECT_TRUE(log_.take().empty());
}

TEST_F(CommandsTest, PaneCommandsAnswerTheErrorWhenOpenCannotStart) {
    shell_test::TempDir empty;
    ::setenv("KORVEL_SIM_TOOLS", empty.path().c_str(), 1);
    // There is no handler for the tool and the folder searched is empty, so the start itself
    // fails. The answer is the system's bare text for a missing file, and nothing is logged.
    for (const char* name : {"open_accessibility_settings", "open_input_monitoring_settings",
                             "open_screen_recording_settings", "open_login_items_settings"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(answer_of(router_, name), error("No such file or directory"));
    }
    ::unsetenv("KORVEL_SIM_TOOLS");
    EXPECT_TRUE(log_.take().empty());
}

TEST_F(CommandsTest, RetryingTheTapFollowsThePermissions) {
    manage_gestures();
    sim::set_accessibility(false);
    sim::set_input_monitoring(sys::kIOHIDAccessTypeDenied);
    // A failed retry answers the error and leaves the listener reported as not running.
    EXPECT_EQ(answer_of(router_, "retry_gesture_listener"), error(kTapRefused));
    EXPECT_EQ(answer_of(router_, "gesture_listener_status"), ok(false));

    sim::set_accessibility(true);
    sim::set_input_monitoring(sys::kIOHIDAccessTypeGranted);
    EXPECT_EQ(answer_of(router_, "retry_gesture_listener"), ok(nullptr));
    EXPECT_EQ(answer_of(router_, "gesture_listener_status"), ok(true));
    // The shortcut it runs with is the stored one, unchanged.
    EXPECT_EQ(gestures_->hotkey_binding(), switcher::bindings::default_main_binding);

    // Permissions taken away: the running tap is stopped before the new one fails.
    sim::set_accessibility(false);
    // Input monitoring is still granted here, so the loss of accessibility alone is enough to
    // refuse the tap. The status that follows is false because the old tap is gone too.
    EXPECT_EQ(answer_of(router_, "retry_gesture_listener"), error(kTapRefused));
    EXPECT_EQ(answer_of(router_, "gesture_listener_status"), ok(false));
}

}  // namespace
