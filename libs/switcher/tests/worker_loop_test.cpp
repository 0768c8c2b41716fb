// The worker's receive loop: the retry deadline of a held-back capture on
// the stand-in's clock, and the thread suite.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "worker_fixture.hpp"

namespace {

using namespace worker_fixture;
using namespace std::chrono_literals;

constexpr auto patience = std::chrono::milliseconds(20000);

// The first resolution holds a capture of window 101 back; later ones let it run.
void hold_back_first_capture(Harness& h) {
    h.calls->preview = [](PreviewSession& p) {
        if (!p.last_attempt) {
            p.pending = 101;
            p.last_attempt = sim::now();
        } else {
            p.pending.reset();
        }
        return dto::PreviewState::unavailable();
    };
}

TEST(WorkerLoop, HeldBackCaptureIsRetriedAtItsDeadlineWithoutAMessage) {
    Harness h;
    hold_back_first_capture(h);
    h.send(CommandKind::Show);
    ASSERT_TRUE(h.worker().preview_session().pending);
    const auto start = sim::now();
    const auto sender = h.context->sender;

    std::thread mover([&] {
        ASSERT_TRUE(sender.wait_for_receiver_waits(1, patience));
        sim::advance(180ms);
    });
    EXPECT_TRUE(h.worker().run_once(h.receiver()));
    mover.join();

    EXPECT_GE(sim::now() - start, 180ms);
    EXPECT_EQ(h.calls->preview_resolutions, 2);
    EXPECT_EQ(h.shell->sent(), 2u);
    EXPECT_FALSE(h.worker().preview_session().pending);
}

TEST(WorkerLoop, CommandBeforeTheDeadlineIsServedAtOnce) {
    Harness h;
    hold_back_first_capture(h);
    h.send(CommandKind::Show);
    const auto start = sim::now();
    const auto sender = h.context->sender;

    std::thread commander([&] {
        ASSERT_TRUE(sender.wait_for_receiver_waits(1, patience));
        sender.send(SwitcherCommand::of(CommandKind::Next));
    });
    EXPECT_TRUE(h.worker().run_once(h.receiver()));
    commander.join();

    EXPECT_LT(sim::now() - start, 180ms);
    EXPECT_EQ(h.selected_id(), "com.example.beta");
}

IconCaptured icon(std::uint64_t generation, std::string id) {
    return IconCaptured{generation, std::move(id), switcher_core::image_ref::ImageRef::bytes({0x89, 'P', 'N', 'G'})};
}

// The ids of the entries a snapshot carries an icon for.
std::set<std::string> with_icons(const json& state) {
    std::set<std::string> out;
    for (const auto& row : state["rows"]) {
        for (const auto& e : row["entries"]) {
            if (e["icon"].is_string()) out.insert(e["id"].get<std::string>());
        }
    }
    return out;
}

// Icon results that wait together are applied in one pass and sent in one
// snapshot; the batch ends at a result of another kind, which waits for its
// own pass, and stale ones among them are dropped as usual.
TEST(WorkerLoop, IconResultsWaitingTogetherGoOutInOneSnapshot) {
    Harness h;
    h.send(CommandKind::Show);  // generation 1: Gamma's 301 in the top row, Alpha's 101 and 102 below
    const auto& sender = h.context->sender;
    const std::size_t opened = h.shell->sent();
    sender.send(icon(1, "101"));
    sender.send(icon(0, "102"));
    sender.send(icon(1, "301"));
    sender.send(PreviewCaptured{1, 101, std::nullopt});
    sender.send(icon(1, "102"));

    EXPECT_TRUE(h.worker().run_once(h.receiver()));
    EXPECT_EQ(h.shell->sent(), opened + 1);
    EXPECT_EQ(with_icons(h.shell->last_state()), (std::set<std::string>{"101", "301"}));
    EXPECT_EQ(h.calls->preview_resolutions, 2);

    EXPECT_TRUE(h.worker().run_once(h.receiver()));  // the preview result
    EXPECT_EQ(h.shell->sent(), opened + 2);
    EXPECT_EQ(with_icons(h.shell->last_state()), std::set<std::string>{});

    EXPECT_TRUE(h.worker().run_once(h.receiver()));
    EXPECT_EQ(h.shell->sent(), opened + 3);
    EXPECT_EQ(with_icons(h.shell->last_state()), std::set<std::string>{"102"});
    EXPECT_TRUE(std::holds_alternative<WorkerReceiver::TimedOut>(h.receiver().recv_timeout(0ns)));

    // Only stale ones: nothing to send.
    sender.send(icon(0, "101"));
    sender.send(icon(0, "102"));
    EXPECT_TRUE(h.worker().run_once(h.receiver()));
    EXPECT_EQ(h.shell->sent(), opened + 3);
    EXPECT_TRUE(std::holds_alternative<WorkerReceiver::TimedOut>(h.receiver().recv_timeout(0ns)));
}

// A command waiting is served before the icon results, and when it comes in
// while they are being applied, the pass sends nothing and leaves the
// snapshot to the command: the icons travel with the command's snapshot, or
// not at all when the command ends the session.
TEST(WorkerLoop, ACommandWaitingIsServedBeforeIconResults) {
    {
        Harness h;
        h.send(CommandKind::Show);
        const auto& sender = h.context->sender;
        const std::size_t opened = h.shell->sent();
        sender.send(icon(1, "101"));
        sender.send(icon(1, "102"));
        sender.send(SwitcherCommand::of(CommandKind::Expand));
        EXPECT_TRUE(h.worker().run_once(h.receiver()));
        EXPECT_EQ(h.shell->sent(), opened + 1);
        EXPECT_EQ(h.worker().session()->current(), 1u) << "the command went first";
        EXPECT_EQ(with_icons(h.shell->last_state()), std::set<std::string>{});
        EXPECT_TRUE(h.worker().run_once(h.receiver()));
        EXPECT_EQ(h.shell->sent(), opened + 2);
        EXPECT_EQ(with_icons(h.shell->last_state()), (std::set<std::string>{"101", "102"}));
    }

    struct Case {
        CommandKind command;
        bool visible_after;
        std::set<std::string> icons_after;
    };
    for (const Case& c : {Case{CommandKind::Expand, true, {"101", "301"}}, Case{CommandKind::Next, true, {"301"}},
                          Case{CommandKind::Cancel, false, {}}}) {
        SCOPED_TRACE(std::string(command_name(c.command)));
        Harness h;
        h.send(CommandKind::Show);
        const auto& sender = h.context->sender;
        const std::size_t opened = h.shell->sent();
        sender.send(icon(1, "102"));
        sender.send(SwitcherCommand::of(c.command));
        // The command came in just after the first icon result was taken.
        h.worker().serve(icon(1, "101"), h.receiver());
        h.worker().serve(icon(1, "301"), h.receiver());
        EXPECT_EQ(h.shell->sent(), opened) << "left to the command";

        EXPECT_TRUE(h.worker().run_once(h.receiver()));
        EXPECT_EQ(h.shell->sent(), opened + 1);
        EXPECT_EQ(h.shell->last_state()["visible"], c.visible_after);
        EXPECT_EQ(with_icons(h.shell->last_state()), c.icons_after);

        // 102, still waiting, follows in its own pass while the session is open.
        EXPECT_TRUE(h.worker().run_once(h.receiver()));
        EXPECT_EQ(h.shell->sent(), opened + (c.visible_after ? 2u : 1u));
    }
}

TEST(WorkerLoop, AfterACloseNoRetryIsPending) {
    Harness h;
    hold_back_first_capture(h);
    h.send(CommandKind::Show);
    ASSERT_TRUE(retry_wait(h.worker().preview_session(), sim::now()));
    h.send(CommandKind::Dismiss);
    EXPECT_FALSE(retry_wait(h.worker().preview_session(), sim::now()));
}

// What the handle does when dropped: a stop, then a message to wake the wait.
TEST(WorkerLoop, AStopEndsThePassWithoutServingTheMessageThatWokeIt) {
    Harness h;
    std::stop_source stop;
    const auto sender = h.context->sender;
    std::thread stopper([&] {
        ASSERT_TRUE(sender.wait_for_receiver_waits(1, patience));
        stop.request_stop();
        sender.send(SwitcherCommand::of(CommandKind::Show));
    });
    EXPECT_FALSE(h.worker().run_once(h.receiver(), stop.get_token()));
    stopper.join();
    EXPECT_FALSE(h.worker().session());
    EXPECT_EQ(h.shell->sent(), 0u);
}

TEST(WorkerLoop, PassEndsOnceEverySenderIsGone) {
    Harness h;
    auto [sender, receiver] = worker_channel();
    Worker worker(*h.context);  // its own sender belongs to another channel
    sender.send(SwitcherCommand::of(CommandKind::Show));
    EXPECT_TRUE(worker.run_once(receiver));
    EXPECT_TRUE(worker.session());
    { auto gone = std::move(sender); }
    EXPECT_FALSE(worker.run_once(receiver));
}

// Commands from several threads while the daemon publishes new snapshots.
TEST(WorkerThreads, CommandsFromSeveralThreadsWhileTheDaemonPublishes) {
    Options o;
    o.show_settings_entry = true;
    Harness h(o);
    std::stop_source stop;
    const auto sender = h.context->sender;
    std::thread worker_thread = spawn(*h.context, std::move(h.receiver()), stop.get_token());

    std::atomic<bool> publishing{true};
    std::thread publisher([&] {
        auto platform = h.platform;
        std::uint32_t round = 0;
        while (publishing.load()) {
            auto snapshot = platform_macos::enumerate::enumerate_inner(*platform);
            if (++round % 2 == 0 && !snapshot.apps.empty()) snapshot.apps.pop_back();
            h.daemon->locks().apps->store(std::make_shared<const platform_macos::daemon::AppList>(snapshot.apps));
        }
    });

    const std::vector<SwitcherCommand> script = {
        SwitcherCommand::of(CommandKind::Show),
        SwitcherCommand::of(CommandKind::Next),
        SwitcherCommand::of(CommandKind::Expand),
        SwitcherCommand::search_input(U'a'),
        SwitcherCommand::of(CommandKind::SearchBackspace),
        SwitcherCommand::select_at(0, 1),
        SwitcherCommand::of(CommandKind::Dismiss),
        SwitcherCommand::of(CommandKind::Cancel),
    };
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                sender.send(script[static_cast<std::size_t>(i + t) % script.size()]);
                if (i % 10 == 0) {
                    auto [reply, answers] = platform_macos::channel::make_channel<dto::DebugSnapshotDto>();
                    sender.send(DebugSnapshotRequest{reply});
                }
            }
        });
    }
    for (auto& s : senders) s.join();
    // A last command seen after every other one: a debug request answered
    // means everything sent before it was served.
    auto [reply, answers] = platform_macos::channel::make_channel<dto::DebugSnapshotDto>();
    sender.send(SwitcherCommand::of(CommandKind::Cancel));
    sender.send(DebugSnapshotRequest{reply});
    // The worker's waits are on the stand-in's clock, which nobody moves
    // here: poll without waiting, up to a real-time deadline.
    auto got = answers.recv_timeout(0ns);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::holds_alternative<decltype(answers)::TimedOut>(got) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        got = answers.recv_timeout(0ns);
    }
    EXPECT_TRUE(std::holds_alternative<dto::DebugSnapshotDto>(got));

    publishing = false;
    publisher.join();
    stop.request_stop();
    sender.send(SwitcherCommand::of(CommandKind::Next));
    worker_thread.join();

    // Every snapshot the pages got is whole, and the last one is the closed one.
    const auto states = h.shell->states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), json::parse(dto::to_json_text(dto::closed_snapshot())));
    for (const json& state : states) {
        if (!state["visible"]) continue;
        const auto& rows = state["rows"];
        ASSERT_FALSE(rows.empty());
        for (const auto& row : rows) EXPECT_LE(row["selectedIndex"].get<std::size_t>(), row["entries"].size());
    }
}

}  // namespace
