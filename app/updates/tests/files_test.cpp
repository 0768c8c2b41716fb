/*
 * Exercises the two small text files kept in the configuration folder, the chosen channel and the
 * last announced version, and the start-up step that reads both. Reading falls back to a default
 * when a file is missing, and an unusable channel becomes stable. A failed channel save comes back
 * as an error string, while a failed save of the announced version is logged to stderr. Each test
 * gets a fresh temporary folder, one host that resolves it and one that has no configuration
 * folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "support.hpp"
#include "updates/files.hpp"
#include "updates/handle.hpp"

namespace fs = std::filesystem;

namespace updates {
namespace {

using testing::FakeHost;
using testing::list_tree;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Members are initialised in the order they are declared, and host_ is built from dir(), which
// reads temp_. temp_ must therefore stay ahead of host_.
class UpdateFiles : public ::testing::Test {
protected:
    fs::path dir() const { return temp_.path() / "config"; }
    TempDir temp_;
    FakeHost host_{dir()};
    FakeHost homeless_{std::nullopt};
};

TEST_F(UpdateFiles, ReadsTheChannelFromItsFile) {
    // Content is trimmed and lower-cased before it is matched. White space inside is kept, so "de
    // v" and the two-line text match no channel and give stable. The last case would trim to dev,
    // so its stable result shows that the size of the file counts too.
    const struct {
        std::optional<std::string> content;  // none: no file
        const char* channel;
    } cases[] = {
        {std::nullopt, "stable"},
        {"dev", "dev"},
        {"  Canary\n", "canary"},
        {"\tDEV \r\n", "dev"},
        {"beta", "stable"},
        {"", "stable"},
        {"de v", "stable"},
        {"canary\nstable", "stable"},
        {"\xFF" "dev", "stable"},                              // not UTF-8
        {std::string(70'000, ' ') + "dev", "stable"},         // not a file of ours
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Each case starts without the folder, so content left by the case before cannot decide
        // the result.
        fs::remove_all(dir(), ec);
        if (c.content) write_file(dir() / "update-channel.txt", *c.content);
        EXPECT_EQ(load_current_channel(host_), c.channel) << (c.content ? *c.content : "(no file)");
    }
}

TEST_F(UpdateFiles, WithoutAConfigurationFolderTheDefaultsHold) {
    EXPECT_EQ(load_current_channel(homeless_), "stable");
    EXPECT_EQ(load_last_notified(homeless_), "");
    ::testing::internal::CaptureStderr();
    save_last_notified(homeless_, "2.0.0");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing is logged";
    EXPECT_EQ(save_current_channel(homeless_, "dev"),
              "could not resolve app config dir: home directory not found");
}

TEST_F(UpdateFiles, SavesTheChannelAloneWithoutALineEnd) {
    EXPECT_EQ(save_current_channel(host_, "canary"), std::nullopt);
    EXPECT_EQ(read_file(dir() / "update-channel.txt"), "canary");
    EXPECT_EQ(load_current_channel(host_), "canary");
    EXPECT_EQ(save_current_channel(host_, "dev"), std::nullopt);
    EXPECT_EQ(read_file(dir() / "update-channel.txt"), "dev");
}

TEST_F(UpdateFiles, KeepsTheLastNotifiedVersion) {
    EXPECT_EQ(load_last_notified(host_), "");
    save_last_notified(host_, "2.0.0");
    EXPECT_EQ(read_file(dir() / "last-notified-update.txt"), "2.0.0");
    EXPECT_EQ(load_last_notified(host_), "2.0.0");
    // Saving an empty string empties the file rather than removing it.
    save_last_notified(host_, "");
    EXPECT_TRUE(fs::exists(dir() / "last-notified-update.txt"));
    EXPECT_EQ(read_file(dir() / "last-notified-update.txt"), "");
    write_file(dir() / "last-notified-update.txt", " \t3.1.0\n");
    EXPECT_EQ(load_last_notified(host_), "3.1.0");
}

TEST_F(UpdateFiles, AFailedWriteIsLoggedAndLeavesNoTemporaryFile) {
    // A folder where the file should be: the final rename fails, also for root.
    fs::create_directories(dir() / "last-notified-update.txt");
    ::testing::internal::CaptureStderr();
    save_last_notified(host_, "2.0.0");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("korvel[updates]: could not persist last-notified version: ", 0), 0u) << log;
    EXPECT_NE(log.find("last-notified-update.txt"), std::string::npos) << log;
    // The folder standing in the way is the sole entry left, so the temporary file was cleaned up
    // after the rename failed.
    EXPECT_EQ(list_tree(dir()), (std::vector<std::string>{"last-notified-update.txt"}));

    fs::create_directories(dir() / "update-channel.txt");
    const auto error = save_current_channel(host_, "dev");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("update-channel.txt"), std::string::npos) << *error;
}

TEST_F(UpdateFiles, AFileIsReplacedWholeNeverRewrittenInPlace) {
    save_last_notified(host_, "1.0.0");
    // A second name for the old file sees it unchanged: the new content went to a
    // new file that took the name in one step.
    ASSERT_EQ(::link((dir() / "last-notified-update.txt").c_str(), (temp_.path() / "old").c_str()), 0);
    save_last_notified(host_, "1.1.0");
    EXPECT_EQ(read_file(temp_.path() / "old"), "1.0.0");
    EXPECT_EQ(read_file(dir() / "last-notified-update.txt"), "1.1.0");
    // The second link lies in temp_.path(), outside dir(), so it does not show up in this listing.
    EXPECT_EQ(list_tree(dir()), (std::vector<std::string>{"last-notified-update.txt"}));
}

TEST_F(UpdateFiles, StartUpForgetsAnAnnouncedVersionOnceItRuns) {
    // A version not above the running 0.2.25 is cleared, which leaves an empty file; a higher one
    // stays byte for byte. Text that is no version is compared by bytes: "garbage" is kept because
    // g sorts after 0. By bytes "v0.2.25" would sort above as well, so its clearing shows that a
    // leading v is accepted.
    const struct {
        std::optional<std::string> announced;  // none: no file
        std::optional<std::string> after;      // none: still no file
    } cases[] = {
        {"0.2.24", ""},
        {"0.2.25", ""},
        {"v0.2.25\n", ""},
        {"0.1", ""},               // not a version: the bytes say lower
        {"0.2.26", "0.2.26"},
        {"0.3.0-beta.1", "0.3.0-beta.1"},
        {"0.2.25+build.7", "0.2.25+build.7"},  // build metadata ranks above none
        {"garbage", "garbage"},
        {"", ""},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced ? *c.announced : "(no file)");
        std::error_code ec;
        fs::remove_all(dir(), ec);
        write_file(dir() / "update-channel.txt", "Dev\n");
        if (c.announced) write_file(dir() / "last-notified-update.txt", *c.announced);

        const UpdatesHandle handle = create_update_state(host_, "0.2.25");

        const fs::path file = dir() / "last-notified-update.txt";
        if (c.after) EXPECT_EQ(read_file(file), *c.after);
        else EXPECT_FALSE(fs::exists(file));
        // The file holds "Dev" with a line end, yet the status must carry the normalised dev.
        // Comparing the whole status also shows that an announced version leaves no trace in it.
        const UpdateStatus expected = initial_status("0.2.25", "dev");
        EXPECT_EQ(handle.snapshot(), expected);
    }
    EXPECT_TRUE(host_.events().empty()) << "nothing is emitted at creation";
}

TEST_F(UpdateFiles, StartUpWritesTheRunningVersionAsASemanticVersion) {
    const UpdatesHandle handle = create_update_state(homeless_, "1.0.0-beta.2+b7");
    EXPECT_EQ(handle.snapshot().current_version, "1.0.0-beta.2+b7");
    EXPECT_EQ(handle.snapshot().channel, "stable");
}

}  // namespace
}  // namespace updates
