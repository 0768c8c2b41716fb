/*
 * Runs installs from start to end against a local release server or a scripted service. An install
 * takes its turn on the check lock, marks the status as downloading, asks for the newest release
 * again, receives the package piece by piece and ends in readyToRestart or error. The tests
 * compare the returned status, the events sent to the pages, the requests the server counted and
 * the program on disk. One test holds a download open to show that later installs and checks queue
 * behind it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "release_server.hpp"
#include "updates/files.hpp"
#include "updates/install.hpp"

namespace updates {
namespace {

using testing::eventually;
using testing::PackageMode;
using testing::ScriptedUpdaterService;
using testing::scripted_release;
using testing::UpdatesFixture;
using Json = nlohmann::json;

class UpdateInstall : public UpdatesFixture {
protected:
    // The events of one install: "downloading" with nothing received, then
    // progress that only grows, then the final status.
    static void expect_install_events(const std::vector<Json>& statuses, size_t received,
                                      std::optional<uint64_t> total) {
        // An assertion that fails here leaves just this helper, not the calling test. Two events
        // are the least an install sends, and with exactly two the loop below does not run.
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_EQ(statuses.front()["state"], "downloading");
        EXPECT_EQ(statuses.front()["downloadedBytes"], 0);
        EXPECT_EQ(statuses.front()["totalBytes"], nullptr);
        EXPECT_EQ(statuses.front()["error"], nullptr);
        uint64_t last = 0;
        // The bounds skip the first and last events, which are not progress: the last one repeats
        // the final byte count, so the strict growth demanded here would not hold for it.
        for (size_t i = 1; i + 1 < statuses.size(); ++i) {
            EXPECT_EQ(statuses[i]["state"], "downloading");
            const auto now = statuses[i]["downloadedBytes"].get<uint64_t>();
            EXPECT_GT(now, last) << "one event for each piece";
            last = now;
            if (total) EXPECT_EQ(statuses[i]["totalBytes"], *total);
            else EXPECT_EQ(statuses[i]["totalBytes"], nullptr);
        }
        EXPECT_EQ(statuses.back()["downloadedBytes"], received);
    }
};

TEST_F(UpdateInstall, DownloadsVerifiesAndInstallsTheNewestRelease) {
    for (const PackageMode mode : {PackageMode::whole, PackageMode::unsized}) {
        SCOPED_TRACE(mode == PackageMode::whole ? "with its length" : "without a length");
        // The first round leaves "new program" behind, so the old content is put back; otherwise
        // the second round could pass without installing anything.
        testing::write_file(app_dir() / "korvel", "old program");
        server_.publish("stable", "2.0.0");
        server_.serve_package(mode);
        const UpdatesHandle handle = start();
        ASSERT_EQ(run_check(app_, handle).state, UpdateState::available);
        // A newer release appeared after the check: the install asks again and
        // the status names what it installed.
        server_.publish("stable", "2.1.0");
        // Drops the events of the check, so the list starts with the downloading event of the
        // install.
        host_.clear();
        const UpdateStatus done = install_available_update(app_, handle);
        EXPECT_EQ(done.state, UpdateState::ready_to_restart);
        EXPECT_EQ(done.error, std::nullopt);
        EXPECT_EQ(done.downloaded_bytes, server_.package().size());
        EXPECT_EQ(done.latest_version, "2.1.0");
        EXPECT_EQ(done.notes, "Notes of 2.1.0");
        EXPECT_EQ(done.current_version, "1.0.0") << "the old version runs until the restart";
        EXPECT_EQ(installed_program(), "new program");
        const auto statuses = host_.statuses();
        const std::optional<uint64_t> total =
            mode == PackageMode::whole ? std::optional<uint64_t>(server_.package().size()) : std::nullopt;
        expect_install_events(statuses, server_.package().size(), total);
        // More than three means the opening event, at least two pieces and the final status.
        EXPECT_GT(statuses.size(), 3u) << "the package arrives in several pieces";
        EXPECT_EQ(statuses.back(), Json::parse(to_json(done).dump()));
    }
}

TEST_F(UpdateInstall, EveryFailureEndsInErrorWithWhatWasReceived) {
    const uint64_t size = server_.package().size();
    // The first three cases fail before any package data arrives, so nothing is received and the
    // total stays unknown. The cut download delivers three tenths of the package after its full
    // length was announced, so both numbers must survive into the error status.
    const struct {
        const char* what;
        std::optional<std::string> published;
        PackageMode mode;
        uint64_t cut_after;
        std::string error;
        uint64_t received;
        std::optional<uint64_t> total;
    } cases[] = {
        {"no newer release", "1.0.0", PackageMode::whole, 0, "no update available right now", 0, std::nullopt},
        {"no manifest", std::nullopt, PackageMode::whole, 0, "Release manifest request failed with status: 404 Not Found",
         0, std::nullopt},
        {"a missing package", "2.0.0", PackageMode::missing, 0, "Download request failed with status: 404 Not Found", 0,
         std::nullopt},
        {"a cut download", "2.0.0", PackageMode::cut, size * 3 / 10, "Transferred a partial file", size * 3 / 10, size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.published) server_.publish("stable", *c.published);
        else server_.withdraw("stable");
        server_.serve_package(c.mode, c.cut_after);
        const UpdatesHandle handle = start();
        ::testing::internal::CaptureStderr();
        const UpdateStatus failed = install_available_update(app_, handle);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed.state, UpdateState::error);
        ASSERT_TRUE(failed.error);
        // Just the start is compared, because the message may go on with details. The log line
        // below is then checked in full against the actual message.
        EXPECT_EQ(failed.error->rfind(c.error, 0), 0u) << *failed.error;
        EXPECT_EQ(log, "korvel[updates]: download_and_install failed: " + *failed.error + "\n");
        EXPECT_EQ(failed.downloaded_bytes, c.received);
        EXPECT_EQ(failed.total_bytes, c.total);
        // The program on disk is untouched after each failure, also when part of the package had
        // already arrived.
        EXPECT_EQ(installed_program(), "old program");
        EXPECT_EQ(handle.snapshot(), failed);
        host_.clear();
    }
}

TEST_F(UpdateInstall, NoNewerReleaseSendsTwoEvents) {
    server_.publish("stable", "1.0.0");
    const UpdatesHandle handle = start();
    ::testing::internal::CaptureStderr();
    (void)install_available_update(app_, handle);
    (void)::testing::internal::GetCapturedStderr();
    const auto statuses = host_.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    expect_install_events(statuses, 0, std::nullopt);
    EXPECT_EQ(statuses[1]["state"], "error");
    EXPECT_EQ(statuses[1]["error"], "no update available right now");
    EXPECT_EQ(statuses[1]["totalBytes"], nullptr);
}

TEST_F(UpdateInstall, AStatusAlreadyDownloadingIsAnsweredUnchanged) {
    const UpdatesHandle handle = start();
    // The status is set directly, without taking a check turn, so the install gets its turn at
    // once and meets a status that is already downloading. It must then return before it asks the
    // server for anything, which the zero manifest requests confirm.
    handle.mutate_and_broadcast(host_, mutation::begin_download());
    host_.clear();
    const UpdateStatus before = handle.snapshot();
    EXPECT_EQ(install_available_update(app_, handle), before);
    EXPECT_TRUE(host_.events().empty());
    EXPECT_EQ(server_.manifest_requests("stable"), 0);
}

// Whatever breaks inside, the status never stays "downloading" and the next
// check or install gets its turn.
TEST_F(UpdateInstall, AnInstallThatThrowsStillEnds) {
    auto service = std::make_shared<ScriptedUpdaterService>();
    app_.service = service;
    // The scripted check offers 2.0.0 without an error, so each install gets as far as the
    // download function of its case.
    service->check = [] { return CheckOutcome{scripted_release("2.0.0"), std::nullopt}; };
    const struct {
        const char* what;
        std::function<MaybeError(const Release&, const PieceCallback&)> download;
        std::string error;
        uint64_t received;
    } cases[] = {
        {"while downloading",
         [](const Release&, const PieceCallback& piece) -> MaybeError {
             // Ten of 100 bytes are reported before the throw, and the error status must still
             // show those ten.
             piece(10, 100);
             throw std::runtime_error("disk gone");
         },
         "the installation stopped: disk gone", 10},
        {"with something not an exception",
         [](const Release&, const PieceCallback&) -> MaybeError { throw 7; },
         "the installation stopped: unknown error", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service->download = c.download;
        const UpdatesHandle handle = start();
        ::testing::internal::CaptureStderr();
        const UpdateStatus failed = install_available_update(app_, handle);
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed.state, UpdateState::error);
        EXPECT_EQ(failed.error, c.error);
        EXPECT_EQ(failed.downloaded_bytes, c.received);
        EXPECT_EQ(handle.snapshot().state, UpdateState::error);
        // Had the lock been kept, this would wait for ever; the channel has no
        // manifest, so the check ends in "idle".
        EXPECT_EQ(run_check(app_, handle).state, UpdateState::idle);
    }
}

TEST_F(UpdateInstall, ChecksAndInstallsWaitForARunningDownload) {
    server_.publish("stable", "2.0.0");
    server_.serve_package(PackageMode::held);
    const UpdatesHandle handle = start();
    // The results are declared outside the block because the tasks write to them through
    // references until the block ends.
    UpdateStatus first, second, check;
    int manifests = 0;
    {
        testing::Tasks tasks;
        // Locals are destroyed in reverse order, so the held download is let go before the tasks
        // are wound up. Declared the other way round, or with an assertion leaving the block
        // early, the first install could stay stuck on the server.
        const testing::ReleaseOnExit release{server_};
        tasks.spawn([&] { first = install_available_update(app_, handle); });
        // Waits until the held part of the package has been counted, so the first install is
        // surely in the middle of its download and has its turn.
        ASSERT_TRUE(eventually([&] { return handle.snapshot().downloaded_bytes == server_.held_bytes(); }));
        // The status can be read while the download runs.
        const UpdateStatus during = handle.snapshot();
        EXPECT_EQ(during.state, UpdateState::downloading);
        EXPECT_EQ(during.total_bytes, server_.package().size());

        tasks.spawn([&] { second = install_available_update(app_, handle); });
        // The check is started after the second install is seen in the queue. Without this wait
        // the two threads could queue in either order and the expected states would vary.
        ASSERT_TRUE(eventually([&] { return handle.check_lock().waiting() == 1; }));
        tasks.spawn([&] { check = run_check(app_, handle); });
        ASSERT_TRUE(eventually([&] { return handle.check_lock().waiting() == 2; }));
        EXPECT_EQ(server_.package_requests(), 1);
        // Both later callers are still waiting, so this count covers the first install alone and
        // the difference below belongs to the other two.
        manifests = server_.manifest_requests("stable");
    }
    EXPECT_EQ(first.state, UpdateState::ready_to_restart);
    EXPECT_EQ(second.state, UpdateState::ready_to_restart);
    EXPECT_EQ(server_.package_requests(), 2) << "the second install downloads again";
    EXPECT_EQ(check.state, UpdateState::ready_to_restart) << "a check leaves the installed release in place";
    EXPECT_EQ(server_.manifest_requests("stable") - manifests, 3)
        << "the second install's re-check, the probe, the updater";

    // The turns were taken in the order asked: first install, second install,
    // then the check, each ending before the next begins.
    std::vector<std::string> states;
    for (const auto& s : host_.statuses()) {
        const std::string state = s["state"];
        // Repeated states are merged, so the number of pieces does not matter. The events of the
        // check also carry readyToRestart and vanish into the last entry, which is why the end of
        // the full list is looked at separately.
        if (states.empty() || states.back() != state) states.push_back(state);
    }
    EXPECT_EQ(states, (std::vector<std::string>{"downloading", "readyToRestart", "downloading", "readyToRestart"}));
    const auto statuses = host_.statuses();
    EXPECT_EQ(statuses.back()["state"], "readyToRestart");
    EXPECT_EQ(statuses[statuses.size() - 2]["state"], "readyToRestart") << "the check's two events";
}

}  // namespace
}  // namespace updates
