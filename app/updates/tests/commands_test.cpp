/*
 * Drives the update commands with a local release server, a fake host and files in the
 * configuration folder. Changing the channel validates the name, saves it, announces the new
 * status, checks at once and installs a newer release before it answers. A name that is unknown or
 * cannot be saved is an error and changes nothing, while a failed install comes back as a normal
 * answer whose status is "error". The last test runs an install and a check on two threads to show
 * how they queue.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "release_server.hpp"
#include "updates/commands.hpp"
#include "updates/files.hpp"

namespace updates {
namespace {

using testing::eventually;
using testing::PackageMode;
using testing::read_file;
using testing::UpdatesFixture;
using testing::write_file;
using Json = nlohmann::json;

using UpdateCommands = UpdatesFixture;

// Reduces recorded status events to their states, so a whole sequence can be compared at once.
std::vector<std::string> states_of(const std::vector<Json>& statuses) {
    std::vector<std::string> out;
    for (const auto& s : statuses) out.push_back(s["state"]);
    return out;
}

TEST(UpdateCommandTexts, AnUnknownChannelIsQuotedAsReceived) {
    const struct {
        std::string channel;
        std::string quoted;
    } cases[] = {
        {"beta", R"("beta")"},
        {"", R"("")"},
        {"de v", R"("de v")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {std::string("a\nb\tc\rd\0e", 9), R"("a\nb\tc\rd\0e")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"\xc2\x85 caf\xc3\xa9 \xe2\x9c\x93", "\"\\u{85} caf\xc3\xa9 \xe2\x9c\x93\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(commands::unknown_channel_error(c.channel),
                  "unknown update channel " + c.quoted + " - expected one of: stable, dev, canary");
    }
}

TEST_F(UpdateCommands, AnUnknownChannelChangesNothing) {
    write_file(config() / "update-channel.txt", "dev");
    const UpdatesHandle handle = start();
    for (const std::string channel : {"beta", "", "de v"}) {
        const auto answer = commands::set_update_channel(app_, handle, channel);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), commands::unknown_channel_error(channel));
    }
    EXPECT_EQ(read_file(config() / "update-channel.txt"), "dev");
    EXPECT_TRUE(host_.events().empty());
    EXPECT_EQ(handle.snapshot().channel, "dev");
}

TEST_F(UpdateCommands, TheSameChannelAnswersTheStatusWithoutACheck) {
    // The stored name has spaces and a capital, so the comparison has to work on parsed names:
    // both this and " CANARY " mean canary.
    write_file(config() / "update-channel.txt", "  Canary\n");
    const UpdatesHandle handle = start();
    const auto answer = commands::set_update_channel(app_, handle, " CANARY ");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), handle.snapshot());
    EXPECT_EQ(answer.value().channel, "canary");
    EXPECT_EQ(read_file(config() / "update-channel.txt"), "canary") << "rewritten all the same";
    EXPECT_TRUE(host_.events().empty());
    EXPECT_EQ(server_.manifest_requests("canary"), 0);
}

TEST_F(UpdateCommands, ANewChannelIsSavedAnnouncedAndChecked) {
    // The dev channel has no manifest yet: the check finds nothing.
    const UpdatesHandle handle = start();
    const auto answer = commands::set_update_channel(app_, handle, " Dev ");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(read_file(config() / "update-channel.txt"), "dev");
    EXPECT_EQ(answer.value().state, UpdateState::idle);
    EXPECT_EQ(answer.value().channel, "dev");
    // The probe alone: a 404 counts as nothing newer, so the updater service is not asked.
    EXPECT_EQ(server_.manifest_requests("dev"), 1);
    const auto statuses = host_.statuses();
    ASSERT_EQ(statuses.size(), 3u);
    // The first event announces the new channel, still idle; the other two come from the check.
    EXPECT_EQ(statuses[0]["state"], "idle");
    EXPECT_EQ(statuses[0]["channel"], "dev");
    EXPECT_EQ(statuses[0]["availableChannels"], (Json{"stable", "dev", "canary"}));
    EXPECT_EQ(states_of(statuses), (std::vector<std::string>{"idle", "checking", "idle"}));
}

TEST_F(UpdateCommands, AChannelWithANewerReleaseInstallsItBeforeAnswering) {
    server_.publish("stable", "1.0.0");
    server_.publish("canary", "2.0.0-rc.1");
    const UpdatesHandle handle = start();
    const auto answer = commands::set_update_channel(app_, handle, "canary");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value().state, UpdateState::ready_to_restart);
    EXPECT_EQ(answer.value().latest_version, "2.0.0-rc.1");
    EXPECT_EQ(answer.value().channel, "canary");
    EXPECT_EQ(installed_program(), "new program");
    EXPECT_EQ(host_.notifications().size(), 1u);
    const auto states = states_of(host_.statuses());
    // The number of events during the download is left open, so only the first four and the last
    // are compared.
    ASSERT_GE(states.size(), 6u);
    EXPECT_EQ(std::vector(states.begin(), states.begin() + 4),
              (std::vector<std::string>{"idle", "checking", "available", "downloading"}));
    EXPECT_EQ(states.back(), "readyToRestart");
    EXPECT_EQ(server_.manifest_requests("stable"), 0);
}

TEST_F(UpdateCommands, AFailedInstallAfterAChannelChangeIsTheAnswer) {
    server_.publish("dev", "2.0.0");
    // The manifest is there but the package answers 404, so the check succeeds and the install
    // fails.
    server_.serve_package(PackageMode::missing);
    const UpdatesHandle handle = start();
    ::testing::internal::CaptureStderr();
    const auto answer = commands::set_update_channel(app_, handle, "dev");
    (void)::testing::internal::GetCapturedStderr();
    // The channel change itself worked, so the answer is ok and the failed install shows in its
    // status.
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value().state, UpdateState::error);
    EXPECT_EQ(answer.value().error, "Download request failed with status: 404 Not Found");
}

// A channel the file does not hold would be shown while every check used the
// old one: the change is refused, and nothing is checked or installed.
TEST_F(UpdateCommands, AChannelThatCannotBeSavedIsAnError) {
    server_.publish("dev", "2.0.0");
    const struct {
        const char* what;
        // Each puts something of the wrong kind in the way: a file where the folder should be, or
        // a non-empty folder where the file should be.
        std::function<void()> break_it;
        std::string error_start;
    } cases[] = {
        {"the folder is a file", [&] { write_file(config(), "not a folder"); },
         "could not persist update channel: " + (config() / "update-channel.txt").string()},
        {"the file is a folder",
         [&] { std::filesystem::create_directories(config() / "update-channel.txt" / "inside"); },
         "could not persist update channel: " + (config() / "update-channel.txt").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case, whose plain file would otherwise stand where the next one
        // creates a folder.
        std::filesystem::remove_all(config());
        c.break_it();
        // Started with the broken files in place, the status shows the stable channel, which the
        // refused change must leave alone.
        const UpdatesHandle handle = start();
        host_.clear();
        ::testing::internal::CaptureStderr();
        const auto answer = commands::set_update_channel(app_, handle, "dev");
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().rfind(c.error_start, 0), 0u) << answer.error();
        EXPECT_EQ(log, "korvel[updates]: " + answer.error() + "\n");
        EXPECT_TRUE(host_.events().empty());
        EXPECT_EQ(handle.snapshot().channel, "stable");
        EXPECT_EQ(server_.manifest_requests("dev"), 0);
        EXPECT_EQ(installed_program(), "old program");
    }
}

TEST(UpdateCommandsWithoutHome, AChannelWithoutAConfigurationFolderIsAnError) {
    // This host has no configuration folder, unlike the fixture's, so the app and its state are
    // set up by hand.
    testing::FakeHost host(std::nullopt);
    UpdatesApp app;
    app.host = &host;
    app.running_version = "1.0.0";
    const UpdatesHandle handle = create_update_state(host, "1.0.0");
    ::testing::internal::CaptureStderr();
    const auto answer = commands::set_update_channel(app, handle, "dev");
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "could not persist update channel: could not resolve app config dir: home directory not found");
    EXPECT_TRUE(host.events().empty());
    EXPECT_EQ(handle.snapshot().channel, "stable");
}

TEST_F(UpdateCommands, CheckAndInstallThroughTheCommands) {
    const UpdatesHandle handle = start();
    server_.publish("stable", "1.0.0");
    EXPECT_EQ(commands::check_for_updates(app_, handle).state, UpdateState::idle);

    server_.publish("stable", "1.1.0");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(commands::check_for_updates(app_, handle).state, UpdateState::available);
    EXPECT_EQ(host_.notifications().size(), 1u) << "announced once";

    // The transfer breaks off halfway, and the status keeps the bytes received until then.
    server_.serve_package(PackageMode::cut, server_.package().size() / 2);
    ::testing::internal::CaptureStderr();
    const UpdateStatus cut = commands::download_and_install_update(app_, handle);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cut.state, UpdateState::error);
    EXPECT_EQ(cut.downloaded_bytes, server_.package().size() / 2);
    EXPECT_EQ(commands::get_update_status(handle), cut);

    // The error state does not block another try: the install is repeated without a check in
    // between.
    server_.serve_package(PackageMode::whole);
    const UpdateStatus done = commands::download_and_install_update(app_, handle);
    EXPECT_EQ(done.state, UpdateState::ready_to_restart);
    EXPECT_EQ(done.latest_version, "1.1.0");
    EXPECT_EQ(commands::get_update_status(handle), done);
}

TEST_F(UpdateCommands, TheStatusIsReadWhileACheckWaits) {
    server_.publish("stable", "2.0.0");
    server_.serve_package(PackageMode::held);
    const UpdatesHandle handle = start();
    // These outlive the tasks that write them: locals are destroyed in reverse order, and tasks is
    // declared after them.
    std::mutex mutex;
    std::optional<UpdateStatus> installed, checked;
    testing::Tasks tasks;
    // Declared after tasks and so destroyed before it: if an ASSERT returns early, the held
    // download must be let go first.
    const testing::ReleaseOnExit release{server_};
    tasks.spawn([&] {
        // The command runs without the mutex, which only guards the result; held during the call,
        // it would block the main thread's read below.
        auto s = commands::download_and_install_update(app_, handle);
        std::lock_guard<std::mutex> guard(mutex);
        installed = s;
    });
    // Once the held bytes are counted, the download is under way and cannot finish until
    // release_package().
    ASSERT_TRUE(eventually([&] { return commands::get_update_status(handle).downloaded_bytes == server_.held_bytes(); }));
    tasks.spawn([&] {
        auto s = commands::check_for_updates(app_, handle);
        std::lock_guard<std::mutex> guard(mutex);
        checked = s;
    });
    // One waiter shows that the check queues behind the install, which holds the check lock while
    // it downloads.
    ASSERT_TRUE(eventually([&] { return handle.check_lock().waiting() == 1; }));
    // Reading the status does not wait for that lock, so it answers in the middle of the download.
    EXPECT_EQ(commands::get_update_status(handle).state, UpdateState::downloading);
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_FALSE(installed || checked) << "both wait for the download";
    }
    server_.release_package();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return installed && checked;
    }));
    EXPECT_EQ(installed->state, UpdateState::ready_to_restart);
    // The check gets its turn after the install and must leave the finished state in place.
    EXPECT_EQ(checked->state, UpdateState::ready_to_restart);
}

}  // namespace
}  // namespace updates
