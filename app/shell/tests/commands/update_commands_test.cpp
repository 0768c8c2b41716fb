// The update commands through the router: their arguments, their state, and
// the asynchronous ones answering from a task with the whole status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_lib/task_pool.hpp"
#include "app_lib/update_commands.hpp"
#include "command_support.hpp"
#include "updates/files.hpp"
#include "updates/status.hpp"

namespace {

using app_lib::commands::Json;
using app_lib::commands::Router;
using shell_test::error;
using shell_test::invoke;
using shell_test::ok;
namespace fs = std::filesystem;

// Stands in for the program around the updater: keeps the events meant for the pages as text and
// points the settings at a directory of the test.
class RecordingHost final : public updates::Host {
public:
    explicit RecordingHost(fs::path dir) : dir_(std::move(dir)) {}
    void emit_to_pages(std::string_view event, const nlohmann::ordered_json& payload) override {
        // The asynchronous commands run on the pool's threads, so events may arrive while the test
        // reads them.
        std::lock_guard lock(mutex_);
        // The payload is kept as written, which lets a test compare the order of its keys.
        events.push_back(std::string(event) + " " + payload.dump());
    }
    void notify(const std::string&, const std::string&) override {}
    config::ConfigDir config_dir() const override { return config::ConfigDir::found(dir_); }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex_);
        // Hands out the events and leaves an empty list under the same lock, so a second call
        // gives only what came since.
        return std::exchange(events, {});
    }

private:
    fs::path dir_;
    std::mutex mutex_;
    std::vector<std::string> events;
};

// The asynchronous commands run on the pool while the test waits. No state is managed until
// start(), which lets a case see the commands without it.
class UpdateCommandsTest : public ::testing::Test {
protected:
    UpdateCommandsTest()
        : dir_(fs::temp_directory_path() / ("korvel-update-commands-" + std::to_string(::getpid()))),
          host_(dir_),
          pool_("korvel-test-async", 2),
          router_([this](std::function<void()> task) { return pool_.spawn(std::move(task)); }) {
        // The directory is named after the process alone, so cases in one process share the path.
        // Removing it here gives each a start without a stored channel.
        fs::remove_all(dir_);
        app_lib::commands::add_update_commands(router_);
    }
    ~UpdateCommandsTest() override { fs::remove_all(dir_); }

    // Nothing listens on this port of the loopback interface: every check
    // fails at once, without leaving the machine.
    std::shared_ptr<app_lib::UpdatesState> start() {
        updates::UpdatesApp app;
        // A plain pointer to a member, so the updater's state must not use it after the fixture is
        // gone.
        app.host = &host_;
        app.running_version = "1.0.0";
        app.download_origin = "http://127.0.0.1:9";
        return app_lib::start_updates(router_, app, false);
    }

    // Blocks for the answer of one command for up to 30 seconds. No value means that none came.
    std::optional<shell_test::Answer> ask(const std::string& name, Json args = Json::object()) {
        shell_test::Pending pending;
        app_lib::bridge::Invocation call{name, Json::parse(args.dump()), "settings", pending.reply()};
        EXPECT_TRUE(router_.handle(call));
        return pending.wait(std::chrono::seconds(30));
    }

    // The answer expected from a command that reports this status, made with the same conversion
    // the events use.
    static shell_test::Answer status(const updates::UpdateStatus& s) { return ok(Json(updates::to_json(s))); }

    fs::path dir_;
    RecordingHost host_;
    app_lib::TaskPool pool_;
    Router router_;
};

// All of them get a valid channel, so the missing state is the one thing left to refuse.
TEST_F(UpdateCommandsTest, WithoutTheStateEveryCommandSaysSo) {
    for (const char* name : {"check_for_updates", "set_update_channel", "download_and_install_update", "get_update_status"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ask(name, {{"channel", "dev"}}),
                  error(std::string("state not managed for field `state` on command `") + name +
                        "`. You must call `.manage()` before using this command"));
    }
}

// With the state managed, a missing, mistyped or unknown channel must be refused before anything
// changes.
TEST_F(UpdateCommandsTest, TheChannelArgumentIsReadFirst) {
    const auto state = start();
    EXPECT_EQ(ask("set_update_channel"),
              error("invalid args `channel` for command `set_update_channel`: command set_update_channel missing required "
                    "key channel"));
    // A number is refused too. Its wording is left open here, unlike the two full texts around it.
    EXPECT_EQ(ask("set_update_channel", {{"channel", 7}}).value().ok, false);
    EXPECT_EQ(ask("set_update_channel", {{"channel", "beta"}}),
              error("unknown update channel \"beta\" - expected one of: stable, dev, canary"));
    // Neither an event nor a stored channel may be left behind by a refused change.
    EXPECT_TRUE(host_.taken().empty());
    EXPECT_FALSE(fs::exists(dir_ / "update-channel.txt"));
}

TEST_F(UpdateCommandsTest, EachCommandAnswersTheWholeStatus) {
    const auto state = start();
    // Compared with the state's own snapshot, so the command must give the whole status and not a
    // part of it.
    EXPECT_EQ(invoke(router_, "get_update_status").answer, status(state->handle.snapshot())) << "answered at once";

    const auto checked = ask("check_for_updates");
    ASSERT_TRUE(checked);
    const updates::UpdateStatus after_check = state->handle.snapshot();
    // Nothing answers at the download origin, so the check ends in the error state. The command
    // still succeeds and carries that state in its status.
    EXPECT_EQ(after_check.state, updates::UpdateState::error);
    EXPECT_EQ(checked, status(after_check)) << "a failed check is no error of the command";

    // The name is trimmed and lowercased before it is matched, so " Canary " becomes "canary".
    const auto changed = ask("set_update_channel", {{"channel", " Canary "}});
    // Read back through the host's config directory, which shows that the choice was stored and
    // not just held in memory.
    EXPECT_EQ(updates::load_current_channel(host_), "canary");
    EXPECT_EQ(state->handle.snapshot().channel, "canary");
    EXPECT_EQ(changed, status(state->handle.snapshot()));

    const auto installed = ask("download_and_install_update");
    const updates::UpdateStatus after_install = state->handle.snapshot();
    EXPECT_EQ(after_install.state, updates::UpdateState::error);
    // An install without the updater service also ends as a status in the error state, while the
    // command itself answers with success.
    EXPECT_EQ(after_install.error, "the updater service is not available");
    EXPECT_EQ(installed, status(after_install));

    // The events carry the status with its keys in order.
    const auto events = host_.taken();
    ASSERT_FALSE(events.empty());
    // The last event must match the final status byte for byte, as both come from the same ordered
    // JSON.
    EXPECT_EQ(events.back(), "updates://status " + updates::to_json(after_install).dump());
}

}  // namespace
