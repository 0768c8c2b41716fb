// The live-preview commands through the router, run as tasks of a runtime,
// over a switcher started on the stand-in Mac. Starting the switcher wires
// process-wide things, so each case that starts it runs in a fresh copy of
// the test program.

#include "app_lib/settings_preview_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../libs/platform-macos/tests/sim_support.hpp"
#include "../../../../libs/switcher/tests/worker_fixture.hpp"
#include "app_lib/task_pool.hpp"
#include "command_support.hpp"
#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"
#include "switcher/handle.hpp"

namespace {

using app_lib::commands::Json;
using app_lib::commands::Router;
using shell_test::error;
using switcher::platform::SwitcherHandle;

// Compared with the answer as exact text, so it pins the order of the keys as well as their
// values.
constexpr const char* kClosed =
    R"({"rows":[],"depth":0,"visible":false,"preview":{"status":"disabled"},"searchQuery":null,"searchList":false})";

// Alpha with windows 101 and 102, Beta with 201.
std::string desktop() {
    using worker_fixture::app;
    using worker_fixture::window;
    // Ungrouped this scene gives three entries. Grouped it gives two, because Beta has a single
    // window and stands as that window.
    return worker_fixture::scene(
        Json::array({app(5000001, "com.example.alpha", "Alpha",
                         Json::array({window(101, "Alpha one"), window(102, "Alpha two")})),
                     app(5000002, "com.example.beta", "Beta", Json::array({window(201, "Beta one")}))}),
        5000001);
}

// Every field is spelled out because a config that gives just one of them is refused. The grouped
// part of the last case copies this and changes one key.
const Json kUngrouped = {{"application_grouping", "Ungrouped"}, {"profile_grouping", "Grouped"},
                         {"minimized_windows", "Collapse"},     {"space_grouping", "Off"},
                         {"remember_last", "LastApp"},          {"search_layout", "MatchSwitcher"}};

// The smallest set of arguments the build accepts. The refusal case erases one key from it, or
// swaps the config, to damage a single argument at a time.
Json build_args(Json config = kUngrouped) {
    return {{"config", std::move(config)},
            {"showSettingsEntry", false},
            {"showPreviewPopover", false},
            {"enableSpacesLayer", false}};
}

// Commands are handed to the router on the test's thread and run as tasks of the pool, and the
// test waits for their answers. The switcher is not started here, so a case chooses between a
// router with the controller and one without it.
class SettingsPreviewCommands : public ::testing::Test {
protected:
    // Registers the commands only. Until start() manages a handle they answer that the state is
    // missing.
    SettingsPreviewCommands() { app_lib::commands::add_settings_preview_commands(router_); }

    void SetUp() override {
        sim::reset();
        // A true result is a failure to load, and the fatal assertion keeps the case from running
        // over an empty desktop.
        ASSERT_FALSE(sim::load_scene_json(desktop()));
        // Lets work queued on the main queue while the scene loaded run before the case begins.
        sim::test_host::drain_main_queue();
    }
    void TearDown() override {
        handle_.reset();
        sim::reset();
    }

    // Called by the cases themselves, after their fresh process check, rather than by SetUp, since
    // the first case needs a router without a controller.
    void start() {
        switcher::platform::StartOptions options;
        options.log = [](std::string_view) {};
        options.extension_bridge_port = 0;
        handle_ = SwitcherHandle::init(std::make_shared<worker_fixture::FakeShell>(), {}, std::move(options));
        // Makes the handle available as the commands' state. Without it each of them answers the
        // "state not managed" error.
        router_.state().manage(handle_);
    }

    // Sends one command and blocks for up to 30 seconds, giving no value if nothing was answered.
    // The arguments are written out and parsed again, so a literal 0, which the JSON library holds
    // as signed when built from an int, arrives as the unsigned kind its parser yields.
    std::optional<shell_test::Answer> ask(const std::string& name, Json args = Json::object()) {
        shell_test::Pending pending;
        app_lib::bridge::Invocation call{name, Json::parse(args.dump()), "settings", pending.reply()};
        // True means that the command was taken, not that it succeeded. Success or failure comes
        // with the answer.
        EXPECT_TRUE(router_.handle(call));
        return pending.wait(std::chrono::seconds(30));
    }

    // The answer's snapshot; a failure of the command fails the test.
    Json snapshot(const std::string& name, Json args = Json::object()) {
        const auto answer = ask(name, std::move(args));
        if (!answer || !answer->ok) {
            // Records a failure without ending the case, as a helper that returns a value cannot
            // use a fatal assertion. The caller then gets a null value.
            ADD_FAILURE() << name << ": " << (answer ? answer->json : "no answer");
            return Json();
        }
        return Json::parse(answer->json);
    }

    // Reads the first row alone. Windows opened from an application stand in the second row.
    static std::vector<std::string> top_ids(const Json& state) {
        std::vector<std::string> out;
        for (const auto& e : state["rows"][0]["entries"]) out.push_back(e["id"]);
        return out;
    }

    // Declared before the router, whose spawn function uses it. Members are destroyed in reverse
    // order, so the router goes first.
    app_lib::TaskPool pool_{"korvel-test-async", 2};
    Router router_{[this](std::function<void()> task) { return pool_.spawn(std::move(task)); }};
    std::shared_ptr<SwitcherHandle> handle_;
};

const char* const kCommands[] = {"settings_preview_build",  "settings_preview_next",     "settings_preview_prev",
                                 "settings_preview_expand", "settings_preview_collapse", "settings_preview_select_at"};

// Two routers show two things: one that refuses every task shows that the command needs a task,
// and the fixture's own, with no handle managed, shows that it needs the controller.
TEST_F(SettingsPreviewCommands, EachIsAnAsynchronousCommandThatNeedsTheController) {
    for (const char* name : kCommands) {
        SCOPED_TRACE(name);
        // Not answered on the calling thread.
        Router refusing([](std::function<void()>) { return false; });
        app_lib::commands::add_settings_preview_commands(refusing);
        // The task was refused, so the command must answer that it was not started rather than
        // leave the page waiting.
        EXPECT_EQ(shell_test::invoke(refusing, name).answer, error(app_lib::commands::kNotStarted));

        // All six get the build's arguments. These hold no depth or index, yet select_at still
        // answers the state error, so the state is looked up before those are read.
        EXPECT_EQ(ask(name, build_args()), error(std::string("state not managed for field `state` on command `") +
                                                 name + "`. You must call `.manage()` before using this command"));
    }
}

TEST_F(SettingsPreviewCommands, BeforeABuildTheStepsAnswerTheClosedSnapshot) {
    // Where this is false the case ends at once, so the switcher is not started in that process.
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    for (const char* name :
         {"settings_preview_next", "settings_preview_prev", "settings_preview_expand", "settings_preview_collapse"}) {
        EXPECT_EQ(ask(name), (shell_test::Answer{true, kClosed})) << name;
    }
    // The closed snapshot has no rows, so this position does not exist. It is answered as a
    // success all the same, not as an error.
    EXPECT_EQ(ask("settings_preview_select_at", {{"depth", 0}, {"index", 0}}), (shell_test::Answer{true, kClosed}));
}

TEST_F(SettingsPreviewCommands, ArgumentsThatCannotBeReadAreRefusedBeforeAnythingRuns) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    Json no_flag = build_args();
    no_flag.erase("enableSpacesLayer");
    // Well formed JSON with a single field of the config, so the refusal comes from reading the
    // config and not from a missing argument.
    Json bad_config = build_args({{"profile_grouping", "Grouped"}});
    EXPECT_EQ(ask("settings_preview_build", no_flag),
              error("invalid args `enableSpacesLayer` for command `settings_preview_build`: command "
                    "settings_preview_build missing required key enableSpacesLayer"));
    // Only the start of this text is checked, up to the reason given for the config. The missing
    // key above is compared in full.
    const auto refused = ask("settings_preview_build", bad_config);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_TRUE(refused->json.starts_with("\"invalid args `config` for command `settings_preview_build`: "))
        << refused->json;
    // A negative depth is refused as an argument instead of being taken as a position that does
    // not exist.
    EXPECT_EQ(ask("settings_preview_select_at", {{"depth", -1}, {"index", 0}}).value().ok, false);
    EXPECT_EQ(ask("settings_preview_select_at", {{"depth", 0}}),
              error("invalid args `index` for command `settings_preview_select_at`: command "
                    "settings_preview_select_at missing required key index"));
    // None of them built a session.
    EXPECT_EQ(ask("settings_preview_next"), (shell_test::Answer{true, kClosed}));
}

TEST_F(SettingsPreviewCommands, ABuildUnderUnsavedSettingsIsNavigatedByClicks) {
    if (!platform_macos::test::in_fresh_process()) return;
    start();
    const auto built = ask("settings_preview_build", build_args());
    ASSERT_TRUE(built && built->ok);
    // The snapshot's keys in their fixed order.
    EXPECT_TRUE(built->json.starts_with(R"({"rows":[{"entries":[{"indent":0,"id":"101","label":)")) << built->json;
    // Ungrouped, the windows stand side by side in one row: both of Alpha's, then Beta's.
    EXPECT_EQ(top_ids(Json::parse(built->json)), (std::vector<std::string>{"101", "102", "201"}));
    // The build was given other settings than the default ones. The running switcher must still
    // hold the defaults, or a preview would change what the user has saved.
    EXPECT_EQ(handle_->config(), switcher_core::raw::GroupingConfig{}) << "the stored settings stay as they were";

    // Index 2 is the last of the three entries, which sets up the wrap checked next.
    const Json clicked = snapshot("settings_preview_select_at", {{"depth", 0}, {"index", 2}});
    EXPECT_EQ(clicked["rows"][0]["selectedIndex"], 2);
    // A step forward from the last entry, 2 of 0 to 2, wraps round to 0.
    EXPECT_EQ(snapshot("settings_preview_next")["rows"][0]["selectedIndex"], 0);

    // Grouped, a click on an application opens its windows.
    Json grouped = kUngrouped;
    // Alpha has two windows and becomes an entry under its bundle id. Beta has one and is listed
    // as window 201 itself.
    grouped["application_grouping"] = "Grouped";
    ASSERT_EQ(top_ids(snapshot("settings_preview_build", build_args(grouped))),
              (std::vector<std::string>{"com.example.alpha", "201"}));
    // Entry 0 is Alpha, so the click opens a second row and the depth goes from 0 to 1.
    const Json opened = snapshot("settings_preview_select_at", {{"depth", 0}, {"index", 0}});
    EXPECT_EQ(opened["depth"], 1);
    EXPECT_EQ(snapshot("settings_preview_collapse")["depth"], 0);
    EXPECT_EQ(snapshot("settings_preview_expand")["depth"], 1);
    // At depth 1 the step moves in the second row. Alpha has two windows, so a step back from the
    // first, 0, wraps to 1.
    EXPECT_EQ(snapshot("settings_preview_prev")["rows"][1]["selectedIndex"], 1);
}

}  // namespace
