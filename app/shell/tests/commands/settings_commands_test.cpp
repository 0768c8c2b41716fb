// The settings commands through the router, over a switcher started on the
// stand-in Mac and a settings file in a temporary folder. Starting the
// switcher wires process-wide things, so each case runs in a fresh copy of
// the test program.

#include "app_lib/settings_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "../../../../libs/platform-macos/tests/sim_support.hpp"
#include "../test_files.hpp"
#include "command_support.hpp"
#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"
#include "switcher/handle.hpp"
#include "switcher/worker.hpp"

namespace {

namespace fs = std::filesystem;
using app_lib::commands::Json;
using app_lib::commands::Router;
using config::PersistedSettings;
using shell_test::answer_of;
using shell_test::error;
using shell_test::ok;
using switcher::bindings::HotkeyBinding;
using switcher::bindings::LaneBindings;
using switcher::bindings::ModifierKey;
using switcher::platform::SwitcherHandle;
using switcher_core::lane::LaneTarget;

// Stands both as the whole answer of a refused shortcut command and as the end of the listener's
// own log prefix, so the two texts have to stay word for word the same.
constexpr const char* kTapRefused = "failed to create the CGEventTap (missing Accessibility/Input Monitoring permission?)";

// The controller only needs a shell to send its snapshots to; nothing here shows a window.
class QuietShell final : public switcher::shell::Shell {
public:
    bool emit(std::string_view, std::string_view) override { return true; }
    bool show_window(std::string_view) override { return false; }
    bool hide_window(std::string_view) override { return false; }
    bool window_visible(std::string_view) const override { return false; }
    bool set_activation_policy(sys::NSApplicationActivationPolicy) override { return true; }
    void present_settings() override {}
};

// Fixture that runs commands by name through a router and then looks at three places: the answer,
// the settings file and the running switcher. Cases call start() themselves, since some pass
// initial settings and one calls commands before a switcher exists. The members depend on each
// other: file_ finds its folder through dir(), which needs home_, and handle_ logs into log_.
class SettingsCommands : public ::testing::Test {
protected:
    // Clears the simulated Mac first and then empties the main queue, so work left queued from
    // earlier cannot run in the middle of a case.
    void SetUp() override {
        sim::reset();
        sim::test_host::drain_main_queue();
    }
    // The fixture's reference to the switcher goes before the simulation is reset, so the handle
    // is not let go over an already cleared Mac.
    void TearDown() override {
        handle_.reset();
        sim::reset();
    }

    // Starts the switcher with `initial` and registers the commands over it.
    void start(switcher::platform::InitialSettings initial = {}) {
        switcher::platform::StartOptions options;
        // Collects the switcher's log lines in log_, where the refused tap case reads them back
        // with take().
        options.log = log_.sink();
        options.extension_bridge_port = 0;
        handle_ = SwitcherHandle::init(std::make_shared<QuietShell>(), std::move(initial), std::move(options));
        // Commands that need the switcher look for this managed state when they are called.
        // Without it they answer the "state not managed" error that the bad arguments case
        // expects.
        router_.state().manage(handle_);
        app_lib::commands::add_settings_commands(router_, file_);
    }

    // Lies under the temporary home, so no case touches the real settings of the user running the
    // tests.
    fs::path dir() const { return home_.path() / "Library/Application Support/com.velmora.korvel"; }
    fs::path path() const { return dir() / "config.json"; }
    // A missing file reads as empty text, so comparing it with settings_text() gives an ordinary
    // mismatch and not a read error.
    std::string written() const { return fs::exists(path()) ? shell_test::read_file(path()) : std::string(); }
    // The file as it must read with every current value.
    std::string expected_file() const { return config::settings_text(app_lib::commands::current_settings(*handle_)); }

    // Keyboard taps created so far.
    static std::size_t taps_created() { return sim::call_count("CGEventTapCreate"); }

    // Declared first and therefore destroyed last, after the file, router and handle that work
    // inside this folder.
    shell_test::TempDir home_;
    // The folder is looked up through the fixture when the callback runs, not stored here, so the
    // SettingsFile must not outlive the fixture.
    config::SettingsFile file_{[this] { return config::ConfigDir::found(dir()); }};
    // The hook handed to the router answers false and drops the function it is given without
    // running it.
    Router router_{[](std::function<void()>) { return false; }};
    shell_test::Lines log_;
    std::shared_ptr<SwitcherHandle> handle_;
};

// Builds the JSON shape the shortcut commands take. The modifier stays a plain string, as it is in
// a real call.
Json binding(const char* modifier, int key_code) { return Json{{"modifier", modifier}, {"key_code", key_code}}; }

// Walks through the setters one after another on a single switcher. The expected settings build up
// along the way, so a setter that lost an earlier value would show as a difference in the file.
TEST_F(SettingsCommands, EachSettingIsReadChangedAndTheWholeFileRewritten) {
    // Has to come before start(). Where in_fresh_process() answers false, the case returns without
    // wiring anything process-wide.
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    // The start values: the defaults, with the two flags as the process starts them.
    struct Get {
        const char* command;
        const char* answer;
    };
    // Answers are compared as text, so key order and spacing count as well as the values.
    const Get before[] = {
        {"get_grouping_config",
         R"({"application_grouping":"Grouped","profile_grouping":"Grouped","minimized_windows":"Collapse","space_grouping":"Off","remember_last":"LastApp","search_layout":"MatchSwitcher"})"},
        {"get_hotkey_binding", R"({"modifier":"Command","key_code":48})"},
        {"get_lane_bindings", "{}"},
        {"get_show_settings_entry", "false"},
        {"get_show_preview_popover", "false"},
        {"get_enable_spaces_layer", "false"},
        {"get_include_browser_tabs_in_search", "true"},
        {"get_show_browser_tabs_under_windows", "false"},
    };
    for (const auto& g : before) {
        SCOPED_TRACE(g.command);
        const auto answer = answer_of(router_, g.command);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, (shell_test::Answer{true, g.answer}));
    }
    // Neither starting the switcher nor reading its settings may create the file; the first write
    // has to come from a setter.
    EXPECT_FALSE(fs::exists(path()));

    // One step of the walk. `change` makes on the expected settings the same edit the command
    // makes on the switcher, while `get` and `answer` read it back through the matching getter.
    struct Set {
        const char* command;
        Json args;
        std::function<void(PersistedSettings&)> change;
        const char* get;
        const char* answer;
    };
    // Differs from the start values in three keys: application_grouping, minimized_windows and
    // search_layout. The other three repeat the defaults, because the config is sent as a whole.
    const Json grouping = {{"application_grouping", "Ungrouped"}, {"profile_grouping", "Grouped"},
                           {"minimized_windows", "AlwaysHide"},         {"space_grouping", "Off"},
                           {"remember_last", "LastApp"},          {"search_layout", "List"}};
    // The order matters. The third entry gives windows_lane the shortcut Control+13 and the last
    // one takes it away with a null binding, so the lane map ends as {} again.
    const Set sets[] = {
        {"set_grouping_config", {{"config", grouping}},
         [&](PersistedSettings& s) { s.grouping = switcher_core::raw::grouping_config_from_json(grouping); },
         "get_grouping_config",
         R"({"application_grouping":"Ungrouped","profile_grouping":"Grouped","minimized_windows":"AlwaysHide","space_grouping":"Off","remember_last":"LastApp","search_layout":"List"})"},
        {"set_hotkey_binding", {{"binding", binding("Option", 48)}},
         [](PersistedSettings& s) { s.hotkey_binding = {ModifierKey::Option, 48}; }, "get_hotkey_binding",
         R"({"modifier":"Option","key_code":48})"},
        {"set_lane_binding", {{"lane", "windows_lane"}, {"binding", binding("Control", 13)}},
         [](PersistedSettings& s) { s.lane_bindings[LaneTarget::WindowsLane] = {ModifierKey::Control, 13}; },
         "get_lane_bindings", R"({"windows_lane":{"modifier":"Control","key_code":13}})"},
        {"set_show_settings_entry", {{"show", true}},
         [](PersistedSettings& s) { s.show_settings_entry_in_switcher = true; }, "get_show_settings_entry", "true"},
        {"set_show_preview_popover", {{"show", true}}, [](PersistedSettings& s) { s.show_preview_popover = true; },
         "get_show_preview_popover", "true"},
        {"set_enable_spaces_layer", {{"enable", true}}, [](PersistedSettings& s) { s.enable_spaces_layer = true; },
         "get_enable_spaces_layer", "true"},
        {"set_include_browser_tabs_in_search", {{"include", false}},
         [](PersistedSettings& s) { s.include_browser_tabs_in_search = false; }, "get_include_browser_tabs_in_search",
         "false"},
        {"set_show_browser_tabs_under_windows", {{"show", true}},
         [](PersistedSettings& s) { s.show_browser_tabs_under_windows = true; }, "get_show_browser_tabs_under_windows",
         "true"},
        {"set_lane_binding", {{"lane", "windows_lane"}, {"binding", nullptr}},
         [](PersistedSettings& s) { s.lane_bindings.erase(LaneTarget::WindowsLane); }, "get_lane_bindings", "{}"},
    };
    // Starts from the defaults and is not reset between steps. After the second step, for example,
    // it holds both the new grouping and the Option+48 shortcut.
    PersistedSettings expected;
    for (const auto& s : sets) {
        SCOPED_TRACE(s.command + std::string(" ") + s.args.dump());
        EXPECT_EQ(answer_of(router_, s.command, s.args), ok(nullptr));
        s.change(expected);
        // Compares the whole file after each step, not just the key that changed, which also shows
        // that a single setter rewrites all the values.
        EXPECT_EQ(written(), config::settings_text(expected));
        const auto answer = answer_of(router_, s.get);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, (shell_test::Answer{true, s.answer}));
    }
    // The switcher runs with what was set.
    EXPECT_EQ(handle_->hotkey_binding(), (HotkeyBinding{ModifierKey::Option, 48}));
    EXPECT_TRUE(handle_->gesture_running());
    EXPECT_FALSE(switcher::worker::include_browser_tabs_in_search().load());
    EXPECT_TRUE(switcher::worker::show_browser_tabs_under_windows().load());
}

// The size arrives through the initial settings and no command here sets it. Saving an unrelated
// flag must still carry it into the file, or that save would wipe the user's window size.
TEST_F(SettingsCommands, TheSavedWindowSizeIsWrittenBackAsTheHandleHoldsIt) {
    if (!platform_macos::test::in_fresh_process()) return;
    switcher::platform::InitialSettings initial;
    // This is the platform's WindowSize, while the file uses config's own type of that name. The
    // check therefore also covers the conversion from one to the other.
    initial.settings_window_size = switcher::platform::WindowSize{1440, 960};
    start(initial);
    EXPECT_EQ(answer_of(router_, "set_show_settings_entry", Json{{"show", true}}), ok(nullptr));
    PersistedSettings expected;
    expected.show_settings_entry_in_switcher = true;
    expected.settings_window_size = config::WindowSize{1440, 960};
    EXPECT_EQ(written(), config::settings_text(expected));
}

TEST_F(SettingsCommands, ShortcutConflictsAnswerTheirSentenceAndChangeNothing) {
    if (!platform_macos::test::in_fresh_process()) return;
    switcher::platform::InitialSettings initial;
    // These two lanes and the default main shortcut Command+48 are what the cases below collide
    // with.
    initial.lane_bindings = {{LaneTarget::AppRow, {ModifierKey::Option, 18}},
                             {LaneTarget::SpacesLane, {ModifierKey::Control, 49}}};
    start(initial);
    // Taken once for all the cases. That works because each refused command must leave the state
    // exactly as it was, so the baseline stays valid for the next one.
    const LaneBindings lanes_before = handle_->lane_bindings();
    const std::size_t taps_before = taps_created();

    struct Case {
        const char* command;
        Json args;
        const char* sentence;
    };
    // Covers a lane against the main shortcut, a lane against another lane, and a new main
    // shortcut against a lane. Giving profile_lane Option+18, for instance, meets the app row's
    // Option+18, and the sentence names both lanes.
    const Case cases[] = {
        {"set_lane_binding", {{"lane", "windows_lane"}, {"binding", binding("Command", 48)}},
         "Windows lane uses the main switcher shortcut. Choose a different shortcut."},
        {"set_lane_binding", {{"lane", "profile_lane"}, {"binding", binding("Option", 18)}},
         "App row and Profile lane use the same shortcut. Choose a different shortcut."},
        // Lanes are visited in their fixed order, whatever the lane that changed.
        {"set_lane_binding", {{"lane", "app_row"}, {"binding", binding("Control", 49)}},
         "App row and Spaces lane use the same shortcut. Choose a different shortcut."},
        {"set_lane_binding", {{"lane", "mode_selector"}, {"binding", binding("Control", 49)}},
         "Spaces lane and Windows/Spaces mode selector use the same shortcut. Choose a different shortcut."},
        {"set_hotkey_binding", {{"binding", binding("Control", 49)}},
         "Spaces lane uses the main switcher shortcut. Choose a different shortcut."},
        {"set_hotkey_binding", {{"binding", binding("Option", 18)}},
         "App row uses the main switcher shortcut. Choose a different shortcut."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
        EXPECT_EQ(answer_of(router_, c.command, c.args), error(c.sentence));
        EXPECT_EQ(handle_->lane_bindings(), lanes_before);
        EXPECT_EQ(handle_->hotkey_binding(), switcher::bindings::default_main_binding);
        // A running listener alone proves little, since it would also be running after a restart.
        // The unchanged tap count below rules that restart out.
        EXPECT_TRUE(handle_->gesture_running());
        EXPECT_EQ(taps_created(), taps_before) << "the tap is left alone";
        // The conflict is found before the save, so not even a file with the old values appears.
        EXPECT_FALSE(fs::exists(path()));
    }
}

// Setting a shortcut to what it already is, or clearing one that was never set, is not skipped as
// a no-op: the tap restarts and the file is written.
TEST_F(SettingsCommands, AnUnchangedOrRemovedShortcutStillRestartsTheTapAndSaves) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    struct Case {
        const char* command;
        Json args;
    };
    // A null binding and a missing `binding` key both mean removal here, and spaces_lane has no
    // shortcut to begin with. The last case sets the main shortcut to its current value,
    // Command+48.
    const Case cases[] = {
        {"set_lane_binding", {{"lane", "spaces_lane"}, {"binding", nullptr}}},
        {"set_lane_binding", {{"lane", "spaces_lane"}}},
        {"set_hotkey_binding", {{"binding", binding("Command", 48)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
        // Removing the file first proves that this very call wrote it. In the first round there is
        // nothing to remove, which fs::remove accepts without an error.
        fs::remove(path());
        const std::size_t taps_before = taps_created();
        EXPECT_EQ(answer_of(router_, c.command, c.args), ok(nullptr));
        // Exactly one new tap: none would mean the restart was skipped, two that it ran twice.
        EXPECT_EQ(taps_created(), taps_before + 1);
        EXPECT_TRUE(handle_->gesture_running());
        // None of these cases changes a value, so the file must hold plain defaults each time.
        EXPECT_EQ(written(), config::settings_text(PersistedSettings{}));
    }
}

TEST_F(SettingsCommands, ARefusedTapLeavesNoTapTheOldShortcutsAndTheOldFile) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    // One successful save first, so there is an old file that the refused changes could damage.
    ASSERT_EQ(answer_of(router_, "set_show_settings_entry", Json{{"show", true}}), ok(nullptr));
    const std::string file_before = written();
    // Takes effect at the next restart of the tap: creating one is refused from here on, until
    // access is granted again below.
    sim::set_input_monitoring(sys::kIOHIDAccessTypeDenied);

    EXPECT_EQ(answer_of(router_, "set_hotkey_binding", Json{{"binding", binding("Option", 48)}}), error(kTapRefused));
    // The old tap is already gone when the new one is refused, and it is not brought back, so no
    // shortcut listener runs at this point.
    EXPECT_FALSE(handle_->gesture_running());
    // The getter still gives Command+48 although the restart was tried with Option+48; a shortcut
    // is kept only once its tap has started.
    EXPECT_EQ(answer_of(router_, "get_hotkey_binding"),
              (shell_test::Answer{true, R"({"modifier":"Command","key_code":48})"}));

    // A second attempt, now with no tap running, fails in the same way and leaves the lane map
    // empty.
    EXPECT_EQ(answer_of(router_, "set_lane_binding", Json{{"lane", "app_row"}, {"binding", binding("Option", 18)}}),
              error(kTapRefused));
    EXPECT_EQ(answer_of(router_, "get_lane_bindings"), (shell_test::Answer{true, "{}"}));
    // Covers both refused attempts: neither reached the save.
    EXPECT_EQ(written(), file_before);

    // The restart's own line names the shortcut it tried.
    const auto lines = log_.take();
    // Only a prefix of the expected line, because the log line may go on after the reason.
    const std::string failed = std::string("korvel[gesture]: GestureListener::start(HotkeyBinding { modifier: Option, "
                                           "key_code: 48 }) FAILED: ") + kTapRefused;
    // Other lines may be logged around it, so one match is enough. rfind(failed, 0) == 0 is true
    // only if the line begins with the text.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(failed, 0) == 0; }))
        << testing::PrintToString(lines);

    // Granted again: the next change starts a tap and stores both.
    sim::set_input_monitoring(sys::kIOHIDAccessTypeGranted);
    EXPECT_EQ(answer_of(router_, "set_lane_binding", Json{{"lane", "app_row"}, {"binding", binding("Option", 18)}}),
              ok(nullptr));
    // A listener that was left stopped comes back through an ordinary shortcut change, without
    // restarting the switcher.
    EXPECT_TRUE(handle_->gesture_running());
    EXPECT_EQ(handle_->lane_bindings(), (LaneBindings{{LaneTarget::AppRow, {ModifierKey::Option, 18}}}));
}

TEST_F(SettingsCommands, TheLaneMapSurvivesARestartOfTheProgram) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    ASSERT_EQ(answer_of(router_, "set_lane_binding", Json{{"lane", "profile_lane"}, {"binding", binding("Shift", 35)}}),
              ok(nullptr));
    // A second SettingsFile over the same folder shares no memory with file_ or the handle, so
    // what it loads can only have come from disk.
    const PersistedSettings reloaded = config::SettingsFile([this] { return config::ConfigDir::found(dir()); }).load();
    EXPECT_EQ(reloaded.lane_bindings, (LaneBindings{{LaneTarget::ProfileLane, {ModifierKey::Shift, 35}}}));
}

// The value is changed in memory before the save is tried, and a failed save does not roll it
// back. The command answers the error while the switcher goes on with the new value.
TEST_F(SettingsCommands, AFailedSaveAnswersItsTextAndKeepsTheNewValueInMemory) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    const std::string quoted = config::quoted_path(path());
    // The file's place is taken by a folder: refused for every user.
    fs::create_directories(path());
    EXPECT_EQ(answer_of(router_, "set_show_preview_popover", Json{{"show", true}}),
              error("could not write config to " + quoted + ": Is a directory"));
    EXPECT_EQ(answer_of(router_, "get_show_preview_popover"), ok(true));
    // Clears the way for the later saves; fs::remove can delete the folder because it is still
    // empty.
    fs::remove(path());

    // A read-only folder (the superuser writes anyway).
    if (::geteuid() != 0) {
        // Read and execute without write: the folder can still be searched, but no file can be
        // created in it.
        fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(answer_of(router_, "set_enable_spaces_layer", Json{{"enable", true}}),
                  error("could not write config to " + quoted + ": Permission denied"));
        EXPECT_EQ(answer_of(router_, "get_enable_spaces_layer"), ok(true));
        // Write access has to return before the final save, and before the temporary folder is
        // cleaned up.
        fs::permissions(dir(), fs::perms::owner_all);
        EXPECT_FALSE(fs::exists(path()));
    }
    // The next save that succeeds writes every value held in memory.
    EXPECT_EQ(answer_of(router_, "set_show_settings_entry", Json{{"show", false}}), ok(nullptr));
    // The spaces layer is on only if the read-only step ran, which depends on the user, so the
    // expectation comes from the handle.
    EXPECT_EQ(written(), expected_file());
    // A direct look at one value is needed as well: expected_file() reads the same handle and
    // would agree even if the handle had lost the change.
    EXPECT_NE(written().find("\"show_preview_popover\": true"), std::string::npos);
}

TEST_F(SettingsCommands, TheSpacesLayerReachesTheDaemonAndOnlyTurningItOnAsksForARefresh) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    // Refresh requests the daemon served during `fn`; the daemon serves its
    // requests in order, so an activation answered after `fn` closes the count.
    auto refreshes_during = [this](const std::function<void()>& fn) {
        const auto lines = platform_macos::test::stderr_lines([&] {
            fn();
            std::promise<platform_macos::activation::Result> reply;
            // The future has to be taken before the promise is moved into the request below.
            auto answered = reply.get_future();
            handle_->daemon().send(platform_macos::daemon::DaemonRequest{
                platform_macos::daemon::DaemonRequest::Activate{"no-such-entry", std::move(reply)}});
            // Only the arrival of an answer matters, not its result. The time limit turns a daemon
            // that never answers into a failed check instead of a hang.
            EXPECT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        });
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("korvel[refresh]: trigger=workspace", 0) == 0;
        });
    };
    struct Case {
        bool enable;
        long refreshes;
    };
    // Off while already off asks for 0 refreshes, on asks for 1, on again asks for 1 more although
    // nothing changed, and off asks for 0.
    for (const Case c : {Case{false, 0}, Case{true, 1}, Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.enable);
        EXPECT_EQ(refreshes_during([&] {
                      EXPECT_EQ(answer_of(router_, "set_enable_spaces_layer", Json{{"enable", c.enable}}), ok(nullptr));
                  }),
                  c.refreshes);
        // The daemon and the handle each report the flag, so both are checked; one could change
        // without the other.
        EXPECT_EQ(handle_->daemon().spaces_layer(), c.enable);
        EXPECT_EQ(handle_->enable_spaces_layer(), c.enable);
    }
}

TEST_F(SettingsCommands, BadArgumentsAndAMissingSwitcherAreRefusedBeforeAnythingChanges) {
    if (!platform_macos::test::in_fresh_process()) return;
    // Without the switcher only the two flag getters answer.
    app_lib::commands::add_settings_commands(router_, file_);
    EXPECT_EQ(answer_of(router_, "get_show_preview_popover"),
              error("state not managed for field `state` on command `get_show_preview_popover`. You must call "
                    "`.manage()` before using this command"));
    // The arguments are valid, so the refusal comes from the missing switcher alone.
    EXPECT_EQ(answer_of(router_, "set_show_browser_tabs_under_windows", Json{{"show", true}}),
              error("state not managed for field `state` on command `set_show_browser_tabs_under_windows`. You must "
                    "call `.manage()` before using this command"));
    // This flag getter answers without a switcher, and its false shows that the refused setter
    // above did not touch the flag.
    EXPECT_EQ(answer_of(router_, "get_show_browser_tabs_under_windows"), ok(false));
    EXPECT_EQ(answer_of(router_, "get_include_browser_tabs_in_search"), ok(true));

    start();
    struct Case {
        const char* command;
        Json args;
        const char* text;
    };
    // A null `text` means the exact words are not fixed: the case must fail and mention invalid
    // args, but the parser's description may vary. The last three cases hold an unknown lane, an
    // unknown modifier and a number where a grouping name belongs.
    const Case cases[] = {
        {"set_show_preview_popover", {{"show", "yes"}},
         "invalid args `show` for command `set_show_preview_popover`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"set_enable_spaces_layer", Json::object(),
         "invalid args `enable` for command `set_enable_spaces_layer`: command set_enable_spaces_layer missing "
         "required key enable"},
        {"set_lane_binding", {{"lane", "side_lane"}, {"binding", nullptr}}, nullptr},
        {"set_hotkey_binding", {{"binding", {{"modifier", "Hyper"}, {"key_code", 48}}}}, nullptr},
        {"set_grouping_config", {{"config", {{"application_grouping", 3}}}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
        const auto answer = answer_of(router_, c.command, c.args);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        if (c.text != nullptr) {
            EXPECT_EQ(*answer, error(c.text));
        } else {
            EXPECT_NE(answer->json.find("invalid args `"), std::string::npos) << answer->json;
        }
    }
    EXPECT_FALSE(fs::exists(path()));
    // Checks memory as well as disk: after all the refused calls the switcher still holds nothing
    // but defaults.
    EXPECT_EQ(app_lib::commands::current_settings(*handle_), PersistedSettings{});
}

}  // namespace
