/*
 * Drives the bridge between the pages and the program with two fake windows, a small router and a
 * main queue that runs only when drained. A request enters through invoke with a window's label.
 * Names that begin with "plugin:" are checked against the grants and handled by the bridge itself,
 * and others go to the router, which answers at once or later. Replies and events made on the main
 * thread reach the window directly, while those from other threads wait for the queue. For
 * switcher snapshots the bridge also remembers what each page was last sent and leaves out rows
 * that have not changed.
 */
#include "app_lib/bridge.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "app_lib/launch_agent.hpp"
#include "test_support.hpp"

namespace {

using app_lib::bridge::Bridge;
using app_lib::bridge::Invocation;
using app_lib::bridge::Json;

// One reply as a page receives it, with its text already parsed.
struct Delivered {
    std::string id;
    bool ok;
    Json result;
};

// Records what the bridge does to a window instead of showing one. Its facts and monitor are open
// for the tests to set.
class FakeWindow : public app_lib::bridge::WindowHost {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    app_lib::bridge::WindowFacts facts() const override { return facts_; }
    std::optional<app_lib::bridge::Monitor> current_monitor() const override { return monitor_; }
    std::optional<app_lib::bridge::Monitor> primary_monitor() const override { return monitor_; }
    std::vector<app_lib::bridge::Monitor> monitors() const override {
        // One monitor or none, so that a single field drives all three monitor queries.
        return monitor_ ? std::vector{*monitor_} : std::vector<app_lib::bridge::Monitor>{};
    }
    app_lib::bridge::Point cursor_position() const override { return {5, 6}; }
    void set_position(double x, double y) override { moves.emplace_back(x, y); }
    void set_size(double w, double h) override { sizes.emplace_back(w, h); }
    void deliver_reply(const std::string& id, bool ok, const std::string& json) override {
        // Parsing throws on text that is not JSON, so a reply sent as bare text would fail the
        // test.
        replies.push_back({id, ok, Json::parse(json)});
    }
    void deliver_event(const std::string& name, const std::string& json) override {
        events.emplace_back(name, Json::parse(json));
        // Kept beside the parsed value, as parsing would hide a change in spacing or in the order
        // of keys.
        raw_events.push_back(json);
    }

    std::string label_;
    app_lib::bridge::WindowFacts facts_;
    std::optional<app_lib::bridge::Monitor> monitor_;
    std::vector<std::pair<double, double>> moves, sizes;
    std::vector<Delivered> replies;
    std::vector<std::pair<std::string, Json>> events;
    std::vector<std::string> raw_events;
};

// Main and settings are both attached, so a test can check that the other window got nothing. The
// bridge is declared after the windows, agent and queue it refers to and is destroyed before them.
class BridgeTest : public testing::Test {
protected:
    BridgeTest() : agent_(home_.path(), "Korvel", "/opt/korvel/korvel") {
        // Takes the queue by reference. Work from other threads stays in it until a test calls
        // drain, which makes the moment of delivery visible.
        bridge_ = std::make_unique<Bridge>(app_lib::bridge::AppFacts{"Korvel", "0.2.25", "com.velmora.korvel", "6.4.2"},
                                           [this](Invocation& call) { return route(call); }, &agent_, queue_);
        bridge_->attach(main_);
        bridge_->attach(settings_);
    }

    // A router with two commands: "echo" answers its payload at once,
    // "later" keeps the invocation for the test to answer.
    bool route(Invocation& call) {
        // Noted before the name is looked at, so declined commands appear here too.
        calls_.push_back(call.name + "@" + call.window_label);
        if (call.name == "echo") {
            call.reply.resolve(std::get<Json>(call.payload));
            return true;
        }
        if (call.name == "later") {
            // Keeps a copy whose reply still answers the original request. Returning true tells
            // the bridge not to answer in the router's place.
            held_.push_back(call);
            return true;
        }
        // Declining makes the bridge answer that the command was not found.
        return false;
    }

    // The one reply of the request, which must exist.
    Delivered only_reply(FakeWindow& w) {
        EXPECT_EQ(w.replies.size(), 1u);
        // The count check does not end the test, so an empty list needs a value of its own here.
        return w.replies.empty() ? Delivered{} : w.replies.back();
    }

    // Sends one request and takes its answer without draining, which works because both happen on
    // the test's thread. Earlier replies are cleared so that the count in only_reply concerns this
    // request alone.
    Delivered ask(FakeWindow& w, const std::string& name, const std::string& payload = "{}") {
        w.replies.clear();
        bridge_->invoke(w.label(), "7", name, payload);
        return only_reply(w);
    }

    shell_test::TempDir home_;
    app_lib::launch_agent::LaunchAgent agent_;
    sys::host::DrainedMainQueue queue_;
    FakeWindow main_{"main"};
    FakeWindow settings_{"settings"};
    std::unique_ptr<Bridge> bridge_;
    std::vector<std::string> calls_;
    std::vector<Invocation> held_;
};

// The window's label reaches the router, the reply carries the request's id, and the other window
// hears nothing.
TEST_F(BridgeTest, ACommandGoesToTheRouterWithItsWindowAndIsAnsweredOnce) {
    const auto r = ask(settings_, "echo", R"({"depth":1,"index":4})");
    EXPECT_EQ(r.id, "7");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.result, Json::parse(R"({"depth":1,"index":4})"));
    EXPECT_EQ(calls_, std::vector<std::string>{"echo@settings"});
    EXPECT_TRUE(main_.replies.empty());
}

TEST_F(BridgeTest, AnUnknownCommandIsNotFound) {
    // Names are matched exactly, so a capital letter or a trailing space makes another command.
    // "plugin" without the colon is an ordinary name and gets this error, not the one for
    // operations that are not allowed.
    for (const std::string& name : std::vector<std::string>{"nope", "Echo", "echo ", "plugin"}) {
        const auto r = ask(main_, name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.result, "Command " + name + " not found");
    }
}

TEST_F(BridgeTest, ALaterAnswerFromAnotherThreadArrivesOnTheMainThreadExactlyOnce) {
    bridge_->invoke("main", "41", "later", "{}");
    ASSERT_EQ(held_.size(), 1u);
    EXPECT_TRUE(main_.replies.empty()) << "handled, not yet answered";
    bool first = false;
    bool second = true;
    std::thread worker([&] {
        // The first answer is accepted and the second turned down. The return values tell the
        // caller which one counted.
        first = held_[0].reply.resolve(Json{{"n", 1}});
        second = held_[0].reply.reject("again");
    });
    // Joining first makes the two flags safe to read here, and shows that the answer has not been
    // delivered although the worker is done.
    worker.join();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(main_.replies.empty()) << "delivered only by the main thread";
    // One piece of work ran, so the refused second answer queued nothing.
    EXPECT_EQ(queue_.drain(), 1u);
    const auto r = only_reply(main_);
    EXPECT_EQ(r.id, "41");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.result, (Json{{"n", 1}}));
}

// Declining would normally add a "not found" answer. The reply was already used, so the page must
// see "busy" and nothing more.
TEST_F(BridgeTest, ARouterThatDeclinesAfterAnsweringIsNotAnsweredTwice) {
    bridge_->set_router([](Invocation& call) {
        call.reply.reject("busy");
        return false;
    });
    const auto r = ask(main_, "anything");
    EXPECT_EQ(r.result, "busy");
}

TEST_F(BridgeTest, AnswersAreSentAsJsonTextOfTheValueOrOfTheErrorString) {
    bridge_->invoke("main", "1", "later", "{}");
    // Answered after invoke has returned but still on the main thread, so it is delivered without
    // draining the queue.
    held_.back().reply.resolve(nullptr);
    bridge_->invoke("main", "2", "later", "{}");
    held_.back().reply.reject("went \"wrong\"\n");
    ASSERT_EQ(main_.replies.size(), 2u);
    EXPECT_TRUE(main_.replies[0].result.is_null());
    // The error travels as a JSON string. Its quotes and line break are escaped on the way and
    // come back unchanged when parsed.
    EXPECT_EQ(main_.replies[1].result, "went \"wrong\"\n");
}

// Text that does not parse is not an error by itself. It arrives as the string alternative of the
// payload, and the router decides what to do with it.
TEST_F(BridgeTest, APayloadThatIsNotJsonReachesTheRouterAsABody) {
    std::optional<app_lib::bridge::Payload> seen;
    bridge_->set_router([&](Invocation& call) {
        // Copied out, since the invocation belongs to the bridge and is gone after the call.
        seen = call.payload;
        call.reply.resolve(nullptr);
        return true;
    });
    ask(main_, "cmd", "not json");
    ASSERT_TRUE(seen.has_value());
    ASSERT_TRUE(std::holds_alternative<std::string>(*seen));
    EXPECT_EQ(std::get<std::string>(*seen), "not json");
}

// The prefix alone is enough to be treated as a shell operation, so "plugin:" with nothing after
// it is refused here as well.
TEST_F(BridgeTest, ShellOperationsOutsideTheGrantsAreRefused) {
    for (const std::string& name : std::vector<std::string>{"plugin:opener|open_path", "plugin:fs|read_file", "plugin:window|close", "plugin:"}) {
        const auto r = ask(main_, name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.result, name + " is not allowed");
    }
    // Otherwise a command registered under such a name could get round the grants.
    EXPECT_TRUE(calls_.empty()) << "never reach the program's router";
}

// The grant is checked first, so these pass it and fail later with another text. A page can tell
// an operation it may not call from one that is not there.
TEST_F(BridgeTest, GrantedOperationsThisShellDoesNotProvideAnswerAnErrorOfTheirOwn) {
    for (const std::string& name : std::vector<std::string>{"plugin:opener|open_url", "plugin:notification|notify", "plugin:window|center",
                                   "plugin:app|bundle_type", "plugin:updater|check"}) {
        const auto r = ask(main_, name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.result, name + " is not available in this shell");
    }
}

// Each window listens to a different event, and the third event has no listener and goes nowhere.
TEST_F(BridgeTest, EventsReachOnlyThePagesListeningToThem) {
    ask(main_, "plugin:event|listen", R"({"event":"switcher://state"})");
    ask(settings_, "plugin:event|listen", R"({"event":"updates://status"})");
    bridge_->emit_all("switcher://state", Json{{"visible", true}});
    bridge_->emit_all("updates://status", Json{{"state", "idle"}});
    // Must neither fail nor reach a window, which the exact counts below confirm.
    bridge_->emit_all("nobody://listens", 1);
    ASSERT_EQ(main_.events.size(), 1u);
    EXPECT_EQ(main_.events[0].first, "switcher://state");
    EXPECT_EQ(main_.events[0].second, (Json{{"visible", true}}));
    ASSERT_EQ(settings_.events.size(), 1u);
    EXPECT_EQ(settings_.events[0].first, "updates://status");
}

// The event goes to both windows, the sender too, and the sender's request is then answered with
// null.
TEST_F(BridgeTest, APageEmitsToEveryListeningWindowItselfIncludedThenGetsItsAnswer) {
    ask(main_, "plugin:event|listen", R"({"event":"settings_preview://config"})");
    ask(settings_, "plugin:event|listen", R"({"event":"settings_preview://config"})");
    ask(settings_, "plugin:event|listen", R"({"event":"settings_preview://config"})");
    const auto r = ask(settings_, "plugin:event|emit", R"({"event":"settings_preview://config","payload":{"a":[1,2]}})");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.result.is_null());
    ASSERT_EQ(main_.events.size(), 1u);
    ASSERT_EQ(settings_.events.size(), 1u) << "listening twice is listening once";
    EXPECT_EQ(main_.events[0].second, Json::parse(R"({"a":[1,2]})"));
    // Without a payload the listeners get null.
    ask(main_, "plugin:event|emit", R"({"event":"settings_preview://config"})");
    // The sender was main this time, and settings receives the event with null as its value.
    EXPECT_TRUE(settings_.events.back().second.is_null());
}

// The hook fires when a window's listening to an event begins, not on every request to listen.
TEST_F(BridgeTest, TheListenHookHearsEachNewListenerOnce) {
    std::vector<std::string> heard;
    bridge_->on_listen([&heard](const std::string& label, const std::string& event) {
        heard.push_back(label + " " + event);
    });
    ask(main_, "plugin:event|listen", R"({"event":"switcher://state"})");
    // Already listening, so the hook stays silent.
    ask(main_, "plugin:event|listen", R"({"event":"switcher://state"})");
    ask(settings_, "plugin:event|listen", R"({"event":"switcher://state"})");
    // Has no event name. The request is refused and no listener begins, so the hook is not called.
    ask(main_, "plugin:event|listen", R"({"nope":1})");
    // A new document listens afresh.
    bridge_->page_loading("main");
    ask(main_, "plugin:event|listen", R"({"event":"switcher://state"})");
    // Three calls out of five requests: the repeated and the malformed one are missing, and main
    // appears again after its page was loaded anew.
    EXPECT_EQ(heard,
              (std::vector<std::string>{"main switcher://state", "settings switcher://state", "main switcher://state"}));
}

TEST_F(BridgeTest, EmitToReachesOneWindow) {
    ask(main_, "plugin:event|listen", R"({"event":"ping"})");
    ask(settings_, "plugin:event|listen", R"({"event":"ping"})");
    ask(main_, "plugin:event|emit_to", R"({"target":"settings","event":"ping","payload":3})");
    // A label without a window is passed over, and the one event counted below is the one with the
    // value 3.
    ask(main_, "plugin:event|emit_to", R"({"target":"nowhere","event":"ping","payload":4})");
    EXPECT_TRUE(main_.events.empty());
    ASSERT_EQ(settings_.events.size(), 1u);
    EXPECT_EQ(settings_.events[0].second, 3);
}

TEST_F(BridgeTest, UnlistenAndANewDocumentEndDeliveries) {
    ask(main_, "plugin:event|listen", R"({"event":"a"})");
    ask(main_, "plugin:event|listen", R"({"event":"b"})");
    ask(main_, "plugin:event|unlisten", R"({"event":"a"})");
    // Ending something that never began leaves the page's other events alone, so "b" still
    // arrives.
    ask(main_, "plugin:event|unlisten", R"({"event":"never-listened"})");
    bridge_->emit_all("a", 1);
    bridge_->emit_all("b", 2);
    ASSERT_EQ(main_.events.size(), 1u);
    EXPECT_EQ(main_.events[0].first, "b");
    bridge_->page_loading("main");
    bridge_->emit_all("b", 3);
    // Still the one event from before: a new document starts with no listeners, and whatever the
    // old one listened to is forgotten.
    EXPECT_EQ(main_.events.size(), 1u);
}

TEST_F(BridgeTest, EmissionsFromOtherThreadsAreDeliveredByTheMainThreadInOrder) {
    ask(main_, "plugin:event|listen", R"({"event":"n"})");
    std::thread worker([&] {
        // All five are sent before the queue runs once, so they have to wait there separately and
        // keep their order. A queue that kept just the newest would deliver only 4.
        for (int i = 0; i < 5; ++i) bridge_->emit_all("n", i);
    });
    worker.join();
    EXPECT_TRUE(main_.events.empty());
    queue_.drain();
    ASSERT_EQ(main_.events.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(main_.events[static_cast<size_t>(i)].second, i);
}

TEST_F(BridgeTest, APayloadAlreadyInJsonTextReachesThePagesAsItIs) {
    ask(main_, "plugin:event|listen", R"({"event":"switcher://state"})");
    // The keys are not in alphabetical order, so writing the text again from a sorted object would
    // change it.
    const std::string text = R"({"rows":[],"visible":false,"depth":0})";
    // Sent from another thread, so the text must also survive the wait in the queue.
    std::thread([&] { bridge_->emit_all_text("switcher://state", text); }).join();
    EXPECT_TRUE(main_.events.empty());
    queue_.drain();
    ASSERT_EQ(main_.raw_events.size(), 1u);
    EXPECT_EQ(main_.raw_events[0], text) << "not parsed and written again";
    EXPECT_TRUE(settings_.events.empty()) << "not listening";
}

// Snapshot texts as the switcher writes them: rows of entries arrays, then the rest.
std::string snapshot_text(const std::vector<std::string>& arrays, int selected = 0) {
    // The arrays are put in as they are given. Passing "null" for one therefore writes the text
    // expected for a row the page already has.
    std::string text = R"({"rows":[)";
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        if (i > 0) text += ',';
        text += R"({"entries":)" + arrays[i] + R"(,"selectedIndex":)" + std::to_string(selected) + "}";
    }
    // The depth, visibility and search fields do not vary, so two snapshots differ only in their
    // rows and selected index.
    return text + R"(],"depth":0,"visible":true,"preview":{"status":"disabled"},"searchQuery":null,"searchList":false})";
}

// The two window rows below differ from each other in id and label, so replacing one by the other
// must count as a change.
const std::string kApps = R"([{"id":"a","label":"A"},{"id":"b","label":"B"}])";
const std::string kWindows = R"([{"id":"1","label":"One"}])";
const std::string kOtherWindows = R"([{"id":"2","label":"Two"}])";
// Labels that hold the texts the rows are found by, escaped as in any JSON string.
const std::string kTricky = R"([{"id":"t","label":"x],\"selectedIndex\":1,\"entries\":[y"}])";

// A run of snapshots to one page. Only the last is compared, as the earlier ones are there to set
// up what the page has.
struct SharingCase {
    const char* name;
    // Delivered one after the other to one page.
    std::vector<std::string> sent;
    // What the page gets for the last of them.
    std::string expected;
};

// Uses the fixture of the other tests, with main as the page that listens.
class BridgeSharing : public BridgeTest, public testing::WithParamInterface<SharingCase> {};

TEST_P(BridgeSharing, RowsThePageHasAreSentAsNull) {
    ask(main_, "plugin:event|listen", R"({"event":"switcher://state"})");
    // Sent on the main thread, so each is delivered before the next is made and no draining is
    // needed.
    for (const auto& text : GetParam().sent) bridge_->emit_all_text("switcher://state", text);
    // Shortening a snapshot must not drop it: each text sent gives exactly one event.
    ASSERT_EQ(main_.raw_events.size(), GetParam().sent.size());
    EXPECT_EQ(main_.raw_events.back(), GetParam().expected);
}

// Rows are compared by position with the last snapshot alone. A row that moved is sent whole, and
// so is one the page had two snapshots ago: in "compared with the last only" the second row goes
// from windows to other windows and back, and comes whole each time. The selected index is always
// sent, even where the entries are null. A snapshot without rows, or one that cannot be split,
// makes the next one whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeSharing,
    testing::Values(
        SharingCase{"first", {snapshot_text({kApps, kWindows})}, snapshot_text({kApps, kWindows})},
        SharingCase{"selection moved", {snapshot_text({kApps, kWindows}), snapshot_text({kApps, kWindows}, 1)},
                    snapshot_text({"null", "null"}, 1)},
        SharingCase{"one row changed",
                    {snapshot_text({kApps, kWindows}), snapshot_text({kApps, kOtherWindows})},
                    snapshot_text({"null", kOtherWindows})},
        SharingCase{"row moved to another place",
                    {snapshot_text({kApps, kWindows}), snapshot_text({kWindows, kApps})},
                    snapshot_text({kWindows, kApps})},
        SharingCase{"row added", {snapshot_text({kApps}), snapshot_text({kApps, kWindows})},
                    snapshot_text({"null", kWindows})},
        SharingCase{"row dropped", {snapshot_text({kApps, kWindows}), snapshot_text({kApps})},
                    snapshot_text({"null"})},
        SharingCase{"compared with the last only",
                    {snapshot_text({kApps, kWindows}), snapshot_text({kApps, kOtherWindows}),
                     snapshot_text({kApps, kWindows})},
                    snapshot_text({"null", kWindows})},
        SharingCase{"no rows in between",
                    {snapshot_text({kApps, kWindows}), R"({"rows":[],"visible":false})", snapshot_text({kApps, kWindows})},
                    snapshot_text({kApps, kWindows})},
        SharingCase{"labels holding the markers",
                    {snapshot_text({kTricky, kWindows}), snapshot_text({kTricky, kOtherWindows})},
                    snapshot_text({"null", kOtherWindows})},
        SharingCase{"a text that does not split is sent as it is and forgets the rows",
                    {snapshot_text({kApps}), R"({"rows":[{"entries":[1,2]}]})", snapshot_text({kApps})},
                    snapshot_text({kApps})}),
    [](const testing::TestParamInfo<SharingCase>& param) {
        std::string name;
        // Names of tests allow no spaces, so "row added" becomes "row_added".
        for (const char c : std::string(param.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// An entry with an icon and a badge, each a JSON value as written.
std::string icon_entry(const std::string& id, const std::string& icon, const std::string& badge) {
    // Icon and badge are written unquoted, so a caller can pass a quoted string, null, or the
    // number that points into the table.
    return R"({"id":")" + id + R"(","icon":)" + icon + R"(,"appIcon":)" + badge + "}";
}

// Icon a stands three times and c twice, so they get places 0 and 1 in the order they first
// appear. Icon b stands once and stays where it is. The closing quote of c follows a backslash
// that is itself escaped, so a scan that looked back one character would miss the end.
TEST_F(BridgeTest, IconsThatStandMoreThanOnceInASnapshotAreSentOnceInATable) {
    const std::string a = "\"data:image/png;base64," + std::string(80, 'A') + "\"";
    const std::string b = "\"data:image/png;base64," + std::string(80, 'B') + "\"";
    // Escaped quotes and backslashes inside the icon, and a quote-like end.
    const std::string c = "\"data:image/svg+xml,<svg a=\\\"x\\\\\\\">" + std::string(70, 'C') + "\\\\\"";
    // Stands three times in the snapshot and still stays in place: an icon this short is not worth
    // a table entry.
    const std::string small = "\"data:,tiny\"";
    ask(main_, "plugin:event|listen", R"({"event":"switcher://state"})");
    const std::string apps =
        "[" + icon_entry("a", a, "null") + "," + icon_entry("b", b, "null") + "," + icon_entry("c", c, small) + "]";
    // Icon a appears here as the badge while the row above has it as the icon. Both fields count
    // towards the same table entry.
    const std::string windows = "[" + icon_entry("1", "null", a) + "," + icon_entry("2", "null", a) + "," +
                                icon_entry("3", small, c) + "," + icon_entry("4", small, "null") + "]";
    bridge_->emit_all_text("switcher://state", snapshot_text({apps, windows}));
    // The same row with a and c replaced by their places in the table, written as plain numbers,
    // while b and the small one stay.
    const std::string shared_apps =
        "[" + icon_entry("a", "0", "null") + "," + icon_entry("b", b, "null") + "," + icon_entry("c", "1", small) + "]";
    const std::string shared_windows = "[" + icon_entry("1", "null", "0") + "," + icon_entry("2", "null", "0") + "," +
                                       icon_entry("3", small, "1") + "," + icon_entry("4", small, "null") + "]";
    std::string expected = snapshot_text({shared_apps, shared_windows});
    // The table goes in as the last key, just before the closing brace of the snapshot.
    expected.insert(expected.size() - 1, R"(,"sharedIcons":[)" + a + "," + c + "]");
    ASSERT_EQ(main_.raw_events.size(), 1u);
    EXPECT_EQ(main_.raw_events[0], expected);
    EXPECT_EQ(main_.events[0].second["sharedIcons"][1], Json::parse(c)) << "the table holds the icons as sent";
    // Rows shared as null carry no icons; the icons of the rows sent count alone.
    const std::string more = "[" + icon_entry("5", b, "null") + "," + icon_entry("6", b, "null") + "]";
    // The first two rows equal the last ones as the switcher wrote them, so they become null even
    // though the page got them with numbers in place of icons.
    bridge_->emit_all_text("switcher://state", snapshot_text({apps, windows, more}));
    // Icon b now stands twice in the one row that is sent, so it gets place 0 in a new table. The
    // numbers belong to one snapshot and do not carry over from the table before.
    expected = snapshot_text({"null", "null", "[" + icon_entry("5", "0", "null") + "," + icon_entry("6", "0", "null") + "]"});
    expected.insert(expected.size() - 1, R"(,"sharedIcons":[)" + b + "]");
    EXPECT_EQ(main_.raw_events.back(), expected);
}

// What a page has is remembered per window, as one may start listening or load again while the
// other goes on.
TEST_F(BridgeTest, EachPageSharesOnlyWhatItWasSent) {
    const std::string first = snapshot_text({kApps, kWindows});
    // The same rows with another selection, so a page that has them gets null for both.
    const std::string next = snapshot_text({kApps, kWindows}, 1);
    ask(main_, "plugin:event|listen", R"({"event":"switcher://state"})");
    bridge_->emit_all_text("switcher://state", first);
    // A page that starts listening later, or loads again, gets whole rows first.
    ask(settings_, "plugin:event|listen", R"({"event":"switcher://state"})");
    bridge_->emit_all_text("switcher://state", next);
    // Main was sent these rows before and gets just the new selection, while settings gets the
    // same snapshot whole because it was not listening for the first.
    EXPECT_EQ(main_.raw_events.back(), snapshot_text({"null", "null"}, 1));
    EXPECT_EQ(settings_.raw_events.back(), next);
    bridge_->page_loading("main");
    ask(main_, "plugin:event|listen", R"({"event":"switcher://state"})");
    bridge_->emit_all_text("switcher://state", next);
    // The new document holds no rows, so null would refer to something it never received.
    EXPECT_EQ(main_.raw_events.back(), next);
    // Loading main again must not make the other page's rows be forgotten.
    EXPECT_EQ(settings_.raw_events.back(), snapshot_text({"null", "null"}, 1));
    // Only snapshots share rows.
    ask(main_, "plugin:event|listen", R"({"event":"other"})");
    bridge_->emit_all_text("other", first);
    bridge_->emit_all_text("other", first);
    // The same text sent twice under another event arrives whole both times, as its listeners
    // would not know what null stands for.
    EXPECT_EQ(main_.raw_events.back(), first);
}

// A snapshot carries an icon only once per showing, so one queued behind
// another must still reach the page: dropping it would lose that icon.
TEST_F(BridgeTest, EverySnapshotQueuedFromTheWorkerReachesThePageInOrder) {
    // The first snapshot carries the icon and the second has null in its place. If only the newest
    // were delivered, the page would never see the icon.
    const std::string with_icon = snapshot_text({R"([{"id":"1","label":"One","icon":"data:image/png;base64,AA=="}])"});
    const std::string icon_kept = snapshot_text({R"([{"id":"1","label":"One","icon":null}])"});
    ask(main_, "plugin:event|listen", R"({"event":"switcher://state"})");
    // Each thread is joined before the next starts, which fixes the order in the queue. Nothing is
    // delivered yet.
    for (const std::string& text : {with_icon, icon_kept})
        std::thread([&] { bridge_->emit_all_text("switcher://state", text); }).join();
    queue_.drain();
    // The rows differ by the icon, so the second is not shortened, and both arrive exactly as
    // sent.
    EXPECT_EQ(main_.raw_events, (std::vector<std::string>{with_icon, icon_kept}));
}

// A granted operation with a payload it cannot use, and the full text the page gets.
struct ArgCase {
    const char* name;
    const char* payload;
    const char* error;
};

// Runs on the common fixture, so the windows' recorded moves and sizes can be checked too.
class BridgeArguments : public BridgeTest, public testing::WithParamInterface<ArgCase> {};

TEST_P(BridgeArguments, BadArgumentsAreAnsweredWithTheReaderText) {
    const auto r = ask(main_, GetParam().name, GetParam().payload);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.result, GetParam().error);
    // The arguments are read before the window is touched, so a good x beside a missing y moves
    // nothing.
    EXPECT_TRUE(main_.moves.empty());
    EXPECT_TRUE(main_.sizes.empty());
}

// The text names the first argument that fails and the operation without its plugin prefix. "[1]"
// is JSON of the wrong shape and "oops" is not JSON at all, so the two get different reasons. A
// size must be above zero, and an event name must not be empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeArguments,
    testing::Values(
        ArgCase{"plugin:event|listen", "{}",
                "invalid args `event` for command `listen`: command listen missing required key event"},
        ArgCase{"plugin:event|listen", R"({"event":7})",
                "invalid args `event` for command `listen`: invalid type: number, expected a string"},
        ArgCase{"plugin:event|listen", R"({"event":"has space"})",
                "invalid args `event` for command `listen`: event names may contain only letters, digits, `-`, "
                "`/`, `:` and `_`"},
        ArgCase{"plugin:event|listen", R"({"event":""})",
                "invalid args `event` for command `listen`: event names may contain only letters, digits, `-`, "
                "`/`, `:` and `_`"},
        ArgCase{"plugin:event|emit", "[1]",
                "invalid args `event` for command `emit`: invalid type: sequence, expected a map"},
        ArgCase{"plugin:event|emit", "oops",
                "invalid args `event` for command `emit`: command emit expected a value for key event but the IPC "
                "call used a bytes payload"},
        ArgCase{"plugin:event|emit_to", R"({"event":"x"})",
                "invalid args `target` for command `emit_to`: command emit_to missing required key target"},
        ArgCase{"plugin:window|set_position", R"({"x":"1","y":2})",
                "invalid args `x` for command `set_position`: invalid type: string, expected a number"},
        ArgCase{"plugin:window|set_position", R"({"x":1})",
                "invalid args `y` for command `set_position`: command set_position missing required key y"},
        ArgCase{"plugin:window|set_size", R"({"width":0,"height":10})",
                "invalid args `width` for command `set_size`: expected a positive number"},
        ArgCase{"plugin:window|set_size", R"({"width":10,"height":null})",
                "invalid args `height` for command `set_size`: invalid type: null, expected a number"}));

TEST_F(BridgeTest, WindowChangesGoToTheCallingWindowInLogicalPixels) {
    // Fractions and negative positions are passed on unchanged, since a window may stand above or
    // left of the origin. Unlike a size, a position has no lower limit here.
    EXPECT_TRUE(ask(main_, "plugin:window|set_position", R"({"x":10.5,"y":-20})").ok);
    EXPECT_TRUE(ask(main_, "plugin:window|set_size", R"({"width":860,"height":420.25})").ok);
    EXPECT_EQ(main_.moves, (std::vector<std::pair<double, double>>{{10.5, -20}}));
    EXPECT_EQ(main_.sizes, (std::vector<std::pair<double, double>>{{860, 420.25}}));
    // The request names no window, so the target is taken from the caller's label.
    EXPECT_TRUE(settings_.moves.empty());
}

TEST_F(BridgeTest, MonitorsAndQueriesAnswerInThePagesShape) {
    // Having no monitor is an ordinary answer and not an error.
    EXPECT_TRUE(ask(main_, "plugin:window|current_monitor").result.is_null()) << "no monitor: null";
    // Given as name, scale, position, size, then the position and size of the work area. The work
    // area starts 50 down, which leaves 2234 - 50 = 2184 of the height.
    main_.monitor_ = app_lib::bridge::Monitor{"DP-1", 2, {0, 0}, {3456, 2234}, {0, 50}, {3456, 2184}};
    EXPECT_EQ(ask(main_, "plugin:window|current_monitor").result,
              Json::parse(R"({"name":"DP-1","scaleFactor":2.0,"position":{"x":0.0,"y":0.0},
                              "size":{"width":3456.0,"height":2234.0},
                              "workArea":{"position":{"x":0.0,"y":50.0},"size":{"width":3456.0,"height":2184.0}}})"));
    EXPECT_EQ(ask(main_, "plugin:window|available_monitors").result.size(), 1u);
    main_.facts_.title = "Korvel";
    main_.facts_.visible = true;
    main_.facts_.always_on_top = true;
    // Focus is left at its default, so the query for it below must answer false while the others
    // show what was set.
    main_.facts_.outer_size = {1720, 840};
    EXPECT_EQ(ask(main_, "plugin:window|title").result, "Korvel");
    EXPECT_EQ(ask(main_, "plugin:window|is_visible").result, true);
    EXPECT_EQ(ask(main_, "plugin:window|is_focused").result, false);
    EXPECT_EQ(ask(main_, "plugin:window|is_always_on_top").result, true);
    EXPECT_EQ(ask(main_, "plugin:window|outer_size").result, Json::parse(R"({"width":1720.0,"height":840.0})"));
    EXPECT_EQ(ask(main_, "plugin:window|cursor_position").result, Json::parse(R"({"x":5.0,"y":6.0})"));
    // Name, version and identifier come from the facts given to the bridge when it was made, not
    // from the window.
    EXPECT_EQ(ask(main_, "plugin:app|version").result, "0.2.25");
    EXPECT_EQ(ask(main_, "plugin:app|identifier").result, "com.velmora.korvel");
}

// The agent keeps its file under the test's temporary home, so the user's real login items are not
// touched.
TEST_F(BridgeTest, StartAtLoginIsTurnedOnAndOffThroughTheLaunchAgent) {
    EXPECT_EQ(ask(settings_, "plugin:autostart|is_enabled").result, false);
    EXPECT_TRUE(ask(settings_, "plugin:autostart|enable").ok);
    EXPECT_TRUE(agent_.is_enabled());
    EXPECT_EQ(ask(settings_, "plugin:autostart|is_enabled").result, true);
    EXPECT_TRUE(ask(settings_, "plugin:autostart|disable").ok);
    // Turning it off removes the file itself, and does not leave a disabled one behind.
    EXPECT_FALSE(std::filesystem::exists(agent_.path()));
}

// Covers both orders: a request taken before its window went and answered after, and a request
// that comes in afterwards.
TEST_F(BridgeTest, RequestsOfAWindowThatIsGoneAreDropped) {
    bridge_->invoke("main", "1", "later", "{}");
    bridge_->detach("main");
    // The answer is still accepted, so a command need not know that its window has gone. It is
    // simply not delivered.
    EXPECT_TRUE(held_.back().reply.resolve(1));
    bridge_->invoke("main", "2", "echo", "{}");
    // Neither the late answer nor the echo may reach the detached window, though the object itself
    // still exists.
    EXPECT_TRUE(main_.replies.empty());
}

}  // namespace
