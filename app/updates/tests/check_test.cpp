/*
 * Runs update checks against a local release server and a recording fake host. A check first asks
 * a probe whether the manifest holds a newer version, and only then the updater service, so the
 * tests count manifest requests to tell the two apart. Each check sends a "checking" event and
 * then one with the result, and a new version is notified once, with the version kept in a file.
 * Later tests replace the service with a scripted one or give an origin that does not parse.
 */
#include <gtest/gtest.h>

#include "release_server.hpp"
#include "updates/check.hpp"
#include "updates/files.hpp"

namespace updates {
namespace {

using testing::read_file;
using testing::ScriptedUpdaterService;
using testing::scripted_release;
using testing::UpdatesFixture;
using testing::write_file;

using UpdateCheck = UpdatesFixture;

// A 404 is read as no release yet, while 403 and 500 are failures. The version must be a string
// without a leading v, present once, in a single JSON object.
TEST_F(UpdateCheck, TheProbeReadsOnlyAStrictVersionFromTheManifest) {
    const struct {
        const char* what;
        std::string running;
        int status;
        std::string body;
        std::optional<bool> newer;  // none: a failure starting with `error`
        std::string error;
    } cases[] = {
        {"a newer release", "1.0.0", 200, R"({"version": "2.0.0"})", true, ""},
        {"the running version", "1.0.0", 200, R"({"version": "1.0.0"})", false, ""},
        {"an older release", "1.2.0", 200, R"({"version": "1.1.9"})", false, ""},
        {"a release after the running pre-release", "1.0.0-beta.2", 200, R"({"version": "1.0.0"})", true, ""},
        {"other keys are ignored", "1.0.0", 200, R"({"notes": 7, "version": "1.0.1", "platforms": [null]} )", true, ""},
        {"no manifest yet", "1.0.0", 404, "not here", false, ""},
        {"a leading v", "1.0.0", 200, R"({"version": "v2.0.0"})", std::nullopt, "error decoding response body: "},
        {"a number", "1.0.0", 200, R"({"version": 2})", std::nullopt, "error decoding response body: "},
        {"no version", "1.0.0", 200, R"({"name": "2.0.0"})", std::nullopt, "error decoding response body: "},
        {"the version twice", "1.0.0", 200, R"({"version": "1.0.0", "version": "2.0.0"})", std::nullopt,
         "error decoding response body: "},
        {"text after the object", "1.0.0", 200, R"({"version": "2.0.0"} {})", std::nullopt,
         "error decoding response body: "},
        {"not an object", "1.0.0", 200, R"(["2.0.0"])", std::nullopt, "error decoding response body: "},
        {"not JSON", "1.0.0", 200, "<html>", std::nullopt, "error decoding response body: "},
        {"a server error", "1.0.0", 500, "oops", std::nullopt, "HTTP status 500 Internal Server Error for http://"},
        {"a refusal", "1.0.0", 403, "", std::nullopt, "HTTP status 403 Forbidden for http://"},
        {"a body over the cap", "1.0.0", 200, R"({"version": "2.0.0", "notes": ")" + std::string(2000, 'x') + R"("})",
         std::nullopt, "the response is larger than the limit of 1024 bytes"},
    };
    // The last case sends 2000 filler characters, which is over this limit; the other bodies are
    // well under it.
    app_.max_manifest_bytes = 1024;
    const std::string url = channel_manifest_url("stable", server_.origin());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same server and app serve all cases, so both the answer and the running version are
        // set again each time.
        server_.answer("stable", c.status, c.body);
        app_.running_version = c.running;
        const auto outcome = endpoint_has_newer_version(app_, url);
        if (c.newer) {
            ASSERT_TRUE(outcome.ok()) << outcome.error();
            EXPECT_EQ(outcome.value(), *c.newer);
        } else {
            ASSERT_FALSE(outcome.ok());
            // Searching backwards from position 0 can only match at the start, so this tests a
            // prefix and leaves the text after it open.
            EXPECT_EQ(outcome.error().rfind(c.error, 0), 0u) << outcome.error();
        }
    }
}

TEST(UpdateProbe, GivesUpAfterItsTimeLimit) {
    testing::LocalServer server;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    // Holds the answer back until the test sets done, so the probe has to end by its own time
    // limit.
    server.http().Get("/download/korvel/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return done; });
        res.set_content(R"({"version": "2.0.0"})", "application/json");
    });
    testing::FakeHost host(std::nullopt);
    UpdatesApp app;
    app.host = &host;
    app.running_version = "1.0.0";
    app.probe_timeout = std::chrono::milliseconds(200);
    const auto outcome = endpoint_has_newer_version(app, server.url("/download/korvel/latest.json"));
    {
        // Lets the handler go before the assertions: an ASSERT that fails returns at once and
        // would leave the handler waiting.
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
    }
    cv.notify_all();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().rfind("Timeout was reached", 0), 0u) << outcome.error();
}

TEST_F(UpdateCheck, NothingNewerAsksOnlyTheProbe) {
    const struct {
        const char* channel;
        std::optional<std::string> published;  // none: the channel answers 404
    } cases[] = {{"canary", std::nullopt}, {"stable", "1.0.0"}, {"dev", "0.9.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        // The channel is saved before start(), which takes it from the file into the new status.
        ASSERT_EQ(save_current_channel(host_, c.channel), std::nullopt);
        if (c.published) server_.publish(c.channel, *c.published);
        const UpdatesHandle handle = start();
        // Drops what was recorded before, so that statuses() holds just the events of this check.
        host_.clear();
        // The counter runs on from case to case, so the difference is taken. One request means the
        // probe alone; going on to the updater service would make it two.
        const int before = server_.manifest_requests(c.channel);
        const UpdateStatus status = run_check(app_, handle);
        EXPECT_EQ(status.state, UpdateState::idle);
        EXPECT_EQ(status.error, std::nullopt);
        EXPECT_EQ(status.latest_version, std::nullopt);
        EXPECT_EQ(server_.manifest_requests(c.channel) - before, 1) << "the updater service was asked";
        const auto statuses = host_.statuses();
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_EQ(statuses[0]["state"], "checking");
        // The event sent last has to carry the same status that run_check returns.
        EXPECT_EQ(statuses[1], nlohmann::json::parse(to_json(status).dump()));
    }
}

TEST_F(UpdateCheck, ANewerReleaseIsRecordedAndAnnouncedOnce) {
    server_.publish("stable", "1.9.0");
    const UpdatesHandle handle = start();
    // Three checks find the same release: each sends two events and makes two manifest requests,
    // but only the first notifies.
    for (int i = 0; i < 3; ++i) {
        const UpdateStatus status = run_check(app_, handle);
        EXPECT_EQ(status.state, UpdateState::available);
        EXPECT_EQ(status.latest_version, "1.9.0");
        EXPECT_EQ(status.notes, "Notes of 1.9.0");
        EXPECT_EQ(status.date, "2025-03-04 9:05:07.25 +01:00:00");
        EXPECT_EQ(status, handle.snapshot());
    }
    const auto statuses = host_.statuses();
    ASSERT_EQ(statuses.size(), 6u) << "two events a check";
    EXPECT_EQ(statuses[0]["state"], "checking");
    EXPECT_EQ(statuses[1]["state"], "available");
    EXPECT_EQ(server_.manifest_requests("stable"), 6) << "the probe, then the updater service";
    const testing::FakeHost::Notification announced{"Korvel 1.9.0 is available",
                                                    "A new version is ready - open Settings > Updates to install it."};
    EXPECT_EQ(host_.notifications(), std::vector{announced});
    EXPECT_EQ(read_file(config() / "last-notified-update.txt"), "1.9.0");

    // A later release is announced again.
    server_.publish("stable", "2.0.0");
    EXPECT_EQ(run_check(app_, handle).latest_version, "2.0.0");
    ASSERT_EQ(host_.notifications().size(), 2u);
    EXPECT_EQ(host_.notifications()[1].title, "Korvel 2.0.0 is available");
    EXPECT_EQ(read_file(config() / "last-notified-update.txt"), "2.0.0");
}

TEST_F(UpdateCheck, AnAnnouncedVersionTheRunningOneReachedIsForgotten) {
    // An announced version that the running one has passed does not stop the notice for 2.0.0,
    // which then takes its place in the file.
    write_file(config() / "last-notified-update.txt", "0.9.0");
    notify_new_version_once(app_, "2.0.0");
    EXPECT_EQ(host_.notifications().size(), 1u);
    EXPECT_EQ(read_file(config() / "last-notified-update.txt"), "2.0.0");

    // The running version reached the announced one: the file is cleared, and the
    // same text read before still counts as announced.
    write_file(config() / "last-notified-update.txt", "1.0.0");
    notify_new_version_once(app_, "1.0.0");
    EXPECT_EQ(host_.notifications().size(), 1u);
    EXPECT_EQ(read_file(config() / "last-notified-update.txt"), "");
}

TEST_F(UpdateCheck, AFailedCheckKeepsTheReleaseFoundBefore) {
    server_.publish("stable", "2.0.0");
    const UpdatesHandle handle = start();
    // A release has to be on record first, or there would be nothing for the failures to keep.
    ASSERT_EQ(run_check(app_, handle).state, UpdateState::available);
    const struct {
        int status;
        std::string body;
        std::string error;
    } cases[] = {
        {500, "oops", "HTTP status 500 Internal Server Error for " + channel_manifest_url("stable", server_.origin())},
        {200, R"({"version": "v2.1.0"})", "error decoding response body: "},
    };
    // Both cases use the same handle, so the second failure starts from the error state of the
    // first and must still show 2.0.0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server_.answer("stable", c.status, c.body);
        ::testing::internal::CaptureStderr();
        const UpdateStatus status = run_check(app_, handle);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status.state, UpdateState::error);
        ASSERT_TRUE(status.error);
        EXPECT_EQ(status.error->rfind(c.error, 0), 0u) << *status.error;
        // The log line is a fixed prefix and the very text of the status error.
        EXPECT_EQ(log, "korvel[updates]: check failed: " + *status.error + "\n");
        EXPECT_EQ(status.latest_version, "2.0.0");
        EXPECT_EQ(status.notes, "Notes of 2.0.0");
    }
    // Nothing newer after the failure returns to "idle" and forgets the release.
    server_.publish("stable", "1.0.0");
    const UpdateStatus idle = run_check(app_, handle);
    EXPECT_EQ(idle.state, UpdateState::idle);
    EXPECT_EQ(idle.error, std::nullopt);
    EXPECT_EQ(idle.latest_version, std::nullopt);
    EXPECT_EQ(idle.date, std::nullopt);
}

TEST_F(UpdateCheck, WhatTheUpdaterServiceAnswersDecides) {
    // The real probe still runs before the scripted service. This release makes it answer that
    // there is a newer version, without which the service would not be asked.
    server_.publish("dev", "3.0.0");
    ASSERT_EQ(save_current_channel(host_, "dev"), std::nullopt);
    // Shared with app_, so the test can change the script between checks.
    auto service = std::make_shared<ScriptedUpdaterService>();
    app_.service = service;
    // An empty CheckOutcome means no release and no error, which ends in "idle" although the probe
    // saw a newer version. An exception from the service is expected to become an error status,
    // not to leave run_check.
    const struct {
        const char* what;
        MaybeError build_error;
        std::function<CheckOutcome()> check;
        UpdateState state;
        std::optional<std::string> error;
    } cases[] = {
        {"nothing by its own rule", std::nullopt, [] { return CheckOutcome{}; }, UpdateState::idle, std::nullopt},
        {"a release", std::nullopt, [] { return CheckOutcome{scripted_release("3.0.0"), std::nullopt}; },
         UpdateState::available, std::nullopt},
        {"its check fails", std::nullopt, [] { return CheckOutcome{std::nullopt, "manifest unreadable"}; },
         UpdateState::error, "manifest unreadable"},
        {"it cannot be built", "no public key", [] { return CheckOutcome{}; }, UpdateState::error, "no public key"},
        {"its check throws", std::nullopt, []() -> CheckOutcome { throw std::runtime_error("broken"); },
         UpdateState::error, "the update check stopped: broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service->build_error = c.build_error;
        service->check = c.check;
        // A fresh handle for each case keeps the outcome of one out of the next.
        const UpdatesHandle handle = start();
        ::testing::internal::CaptureStderr();
        const UpdateStatus status = run_check(app_, handle);
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.error, c.error);
        // The check lock was given back: another turn is had at once.
        EXPECT_EQ(handle.check_lock().waiting(), 0u);
        (void)handle.take_check_turn();
    }
    // Whatever the outcome, the service is asked for a single endpoint: the manifest of the saved
    // channel.
    for (const auto& endpoints : service->built())
        EXPECT_EQ(endpoints, std::vector{channel_manifest_url("dev", server_.origin())});
}

TEST(UpdaterForChannel, AnAddressThatDoesNotParseIsRefused) {
    testing::FakeHost host(std::nullopt);
    UpdatesApp app;
    app.host = &host;
    // No server is needed: the address made from this origin is refused while the updater is being
    // built.
    app.download_origin = "not an origin";
    const auto updater = updater_for_channel(app, "dev");
    ASSERT_FALSE(updater.ok());
    EXPECT_EQ(updater.error().rfind(R"(invalid update manifest URL "not an origin/download/korvel/channels/dev/latest.json": )", 0),
              0u)
        << updater.error();
}

}  // namespace
}  // namespace updates
