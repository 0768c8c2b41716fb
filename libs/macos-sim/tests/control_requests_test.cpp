/*
 * Sends JSON requests to the simulator's control entry point and checks the outcome both in the
 * reply and through the simulator's own accessors. Two tables carry many of the cases: one holds
 * requests that must be refused and leave the desktop untouched, the other requests that must take
 * effect, paired with a function that looks for the effect. Further tests cover key posting, the
 * state reply, the record of platform calls with its limit and its threads, and the program's
 * panels. Desktop and record are shared by the whole process, so tests that use them reset the
 * simulator first, and tests that count calls also clear the record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "macos_sim/call_record.hpp"
#include "macos_sim/control.hpp"
#include "macos_sys/macos_sys.hpp"
#include "runtime.hpp"
#include "test_util.hpp"

namespace {

using nlohmann::json;

// Goes through text both ways, so the serialised form is tested too. A reply that is not JSON
// makes json::parse throw, which fails the test.
json ask(const json& request) { return json::parse(sim::handle_control_request(request.dump())); }

// Sends the text as it stands, for input that a json value cannot express, such as a line that is
// not JSON.
json ask_line(const std::string& line) { return json::parse(sim::handle_control_request(line)); }

// The whole desktop as the state request shows it, without the clock.
json desktop() {
    json s = ask({{"cmd", "state"}});
    s.erase("clock_ns");
    return s;
}

// One request that must fail. The name labels failures through SCOPED_TRACE, and the error is
// matched as a substring, so the wording around it may change freely.
struct Refusal {
    const char* name;
    std::string line;
    const char* error;  // part of the error text
};

TEST(ControlRequests, MalformedRequestsAreRefusedAndChangeNothing) {
    // Some rows put a good part before a bad one. With bounds [1, 2, 3, 4] and Space 77, a handler
    // that moved the window before looking up the Space would fail the desktop comparison below.
    // In the same way the chord cmd+tab must not be posted when cmd+hyper follows it in the list.
    const Refusal cases[] = {
        {"not json", "launch Safari", "not valid JSON"},
        {"not an object", "[1, 2]", "expected a JSON object"},
        {"no cmd", R"({"pid": 412})", "missing \"cmd\""},
        {"cmd not a string", R"({"cmd": 3})", "missing \"cmd\""},
        {"unknown cmd", R"({"cmd": "explode"})", "unknown cmd \"explode\""},
        {"launch without app", R"({"cmd": "launch"})", "missing \"app\""},
        {"launch with a bad key", R"({"cmd": "launch", "app": {"bundle": "x"}})", "app: unknown key \"bundle\""},
        {"window on an unknown Space",
         R"({"cmd": "launch", "app": {"bundle_id": "a.b", "windows": [{"title": "x", "spaces": [99]}]}})", "no Space 99"},
        {"quit an unknown pid", R"({"cmd": "quit", "pid": 9999})", "no application with pid 9999"},
        {"quit this process", R"({"cmd": "quit", "pid": 100})", "this process cannot be quit"},
        {"quit a bundle that is not running", R"({"cmd": "quit", "bundle_id": "org.example.None"})",
         "no application org.example.None is running"},
        {"close an unknown window", R"({"cmd": "close-window", "number": 4242})", "no window 4242"},
        {"window number of the wrong type", R"({"cmd": "close-window", "number": "141"})", "expected an integer"},
        {"move without where", R"({"cmd": "move-window", "number": 141})", "give \"bounds\" or \"space\""},
        {"move with three numbers", R"({"cmd": "move-window", "number": 141, "bounds": [1, 2, 3]})", "bounds"},
        {"move to an unknown Space, with good bounds",
         R"({"cmd": "move-window", "number": 141, "bounds": [1, 2, 3, 4], "space": 77})", "no Space 77"},
        {"switch to an unknown Space", R"({"cmd": "switch-space", "space": 5})", "no Space 5"},
        {"two active tabs",
         R"({"cmd": "set-tabs", "number": 141, "tabs": [{"title": "a", "active": true}, {"title": "b", "active": true}]})",
         "more than one active tab"},
        {"select a tab the window lacks", R"({"cmd": "select-tab", "number": 121, "index": 4})", "has no tab 4"},
        {"unknown key in a later chord", R"({"cmd": "key", "keys": ["cmd+tab", "cmd+hyper"]})", "unknown key \"hyper\""},
        {"two plain keys in a chord", R"({"cmd": "key", "keys": "a+b"})", "only modifiers"},
        {"empty key name", R"({"cmd": "key", "keys": "cmd+"})", "empty key name"},
        {"permission value", R"({"cmd": "permission", "name": "accessibility", "value": "maybe"})", "expected granted"},
        {"unknown accessibility state", R"({"cmd": "permission", "name": "accessibility", "value": "unknown"})",
         "only input-monitoring"},
        {"automation without its app", R"({"cmd": "permission", "name": "automation", "value": "denied"})",
         "missing \"bundle_id\""},
        {"unknown fault", R"({"cmd": "fault", "kind": "gremlins"})", "unknown fault"},
        {"observer fault without its error", R"({"cmd": "fault", "kind": "observer-notification", "pid": 440,
             "notification": "AXTitleChanged"})", "missing \"error\""},
        {"osascript fault with a zero exit",
         R"({"cmd": "fault", "kind": "osascript", "bundle_id": "com.apple.Safari", "exit_code": 0})", "out of range"},
        {"scene that is no file", R"({"cmd": "load-scene", "path": "/proc"})", "no scene file"},
        {"scene that is refused", R"({"cmd": "load-scene", "scene": {"displays": []}})", "scene: displays"},
        {"negative time", R"({"cmd": "advance", "ms": -5})", "out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows name fixed windows and processes, such as window 141 and pid 440, which belong
        // to the scene in place after a reset. Resetting per row also keeps one row from hiding or
        // causing a failure in the next.
        sim::reset();
        const json before = desktop();
        const auto keys_before = sim::key_deliveries().size();
        // Key deliveries and the clock are compared on their own, since desktop() removes the
        // clock and shows no posted events.
        const auto clock_before = sim::now();
        // Not const, because operator[] on a const json with a missing key is undefined. Here a
        // missing "ok" reads as null and the expectation fails as it should.
        json reply = ask_line(c.line);
        EXPECT_EQ(reply["ok"], false);
        // Without an "error" field the default is an empty string, in which the expected fragment
        // is not found, so a refusal that gives no reason fails too.
        EXPECT_NE(reply.value("error", std::string()).find(c.error), std::string::npos) << reply.dump();
        EXPECT_EQ(desktop(), before);
        EXPECT_EQ(sim::key_deliveries().size(), keys_before);
        EXPECT_EQ(sim::now(), clock_before);
        EXPECT_TRUE(sim::tool_runs().empty());
    }
}

// The observer cases look at return codes alone, so the callback has nothing to do.
void ignore_notification(sys::AXObserverRef, sys::AXUIElementRef, sys::CFStringRef, void*) {}

// One request that must succeed. The check gets the reply as well, because some effects can be
// found only through a pid or window number that the simulator chose and returned.
struct Change {
    const char* name;
    const char* request;
    std::function<void(const json& reply)> check;
};

TEST(ControlRequests, RequestsDriveTheDesktopAsTheControlApiDoes) {
    const Change cases[] = {
        {"launch an application with a window",
         R"({"cmd": "launch", "app": {"bundle_id": "org.example.Draw", "name": "Draw", "windows": [{"title": "Sketch"}]}})",
         [](const json& r) {
             // The pid is not known beforehand, so it is read from the reply and then matched
             // against the simulator. The launch must also bring the application to the front,
             // with its window first in the list.
             auto pid = r["pid"].get<pid_t>();
             EXPECT_EQ(sim::pid_of_bundle("org.example.Draw"), pid);
             EXPECT_EQ(sim::front_pid(), pid);
             EXPECT_EQ(sim::windows().front().title, u"Sketch");
         }},
        {"quit every process of a bundle id", R"({"cmd": "quit", "bundle_id": "com.google.Chrome"})",
         [](const json& r) {
             // Two processes share this bundle id, 423 and 431. Both must go, and the reply lists
             // them in this order.
             EXPECT_EQ(r["quit"], json::array({423, 431}));
             EXPECT_FALSE(sim::pid_of_bundle("com.google.Chrome"));
         }},
        {"activate", R"({"cmd": "activate", "pid": 452})",
         [](const json& r) {
             EXPECT_EQ(sim::front_pid(), 452);
             EXPECT_EQ(r["front_pid"], 452);
         }},
        {"open a window by bundle id",
         R"({"cmd": "open-window", "bundle_id": "com.apple.Terminal",
             "window": {"title": "build", "bounds": [10, 20, 300, 200], "spaces": [3]}})",
         [](const json& r) {
             auto w = sim::window(r["number"].get<uint32_t>());
             // An ASSERT inside a check leaves just that lambda. It stands before the dereferences
             // below, which need a window to exist.
             ASSERT_TRUE(w);
             EXPECT_EQ(w->pid, 440);
             EXPECT_EQ(w->title, u"build");
             EXPECT_EQ(w->bounds.size.width, 300);
             EXPECT_EQ(w->spaces, std::vector<uint64_t>{3});
         }},
        {"close a window", R"({"cmd": "close-window", "number": 141})", [](const json&) { EXPECT_FALSE(sim::window(141)); }},
        {"move a window", R"({"cmd": "move-window", "number": 141, "bounds": [5, 6, 700, 500], "space": 4})",
         [](const json&) {
             EXPECT_EQ(sim::window(141)->bounds.origin.y, 6);
             EXPECT_EQ(sim::window(141)->spaces, std::vector<uint64_t>{4});
         }},
        {"restore a minimized window", R"({"cmd": "minimize", "number": 103, "minimized": false})",
         [](const json&) { EXPECT_FALSE(sim::window(103)->minimized); }},
        {"retitle", R"({"cmd": "set-title", "number": 141, "title": "vim"})",
         [](const json&) { EXPECT_EQ(sim::window(141)->title, u"vim"); }},
        {"click a window on another Space", R"({"cmd": "click-window", "number": 112})",
         [](const json& r) {
             // One click has three effects: window 112 lies on Space 3, so that Space becomes
             // current, its application 412 comes to the front, and the window gets the focus.
             EXPECT_EQ(sim::current_space(), 3u);
             EXPECT_EQ(sim::front_pid(), 412);
             EXPECT_EQ(sim::focused_window(412), 112u);
             EXPECT_EQ(r["front_pid"], 412);
         }},
        {"switch Space", R"({"cmd": "switch-space", "space": 4})", [](const json&) { EXPECT_EQ(sim::current_space(), 4u); }},
        {"make a window a browser window",
         R"({"cmd": "set-tabs", "number": 141, "script_id": 77,
             "tabs": [{"title": "one", "url": "u1"}, {"title": "two", "url": "u2", "active": true}]})",
         [](const json&) {
             auto b = sim::window(141)->browser;
             ASSERT_TRUE(b);
             EXPECT_EQ(b->script_id, 77);
             // The active tab is counted from 1 while the vector is indexed from 0: the second tab
             // is active, so active is 2 and its entry is tabs.at(1).
             EXPECT_EQ(b->active, 2u);
             EXPECT_EQ(b->tabs.at(1).url, "u2");
         }},
        {"a browser window stops being one", R"({"cmd": "set-tabs", "number": 121, "tabs": null})",
         [](const json&) { EXPECT_FALSE(sim::window(121)->browser); }},
        {"select a tab", R"({"cmd": "select-tab", "number": 121, "index": 2})",
         [](const json&) {
             EXPECT_EQ(sim::window(121)->browser->active, 2u);
             // Selecting a tab also changes the window's title to the one that goes with that tab.
             EXPECT_EQ(sim::window(121)->title, u"Google Calendar - Week of 9 March");
         }},
        {"deny Automation", R"({"cmd": "permission", "name": "automation", "value": "denied", "bundle_id": "com.apple.Safari"})",
         [](const json&) {
             EXPECT_FALSE(sim::automation_granted("com.apple.Safari"));
             // The denial holds for one target application, so the grant for another has to
             // survive it.
             EXPECT_TRUE(sim::automation_granted("com.google.Chrome"));
         }},
        {"Input Monitoring undecided", R"({"cmd": "permission", "name": "input-monitoring", "value": "unknown"})",
         [](const json&) { EXPECT_EQ(sim::permissions().input_monitoring, sys::kIOHIDAccessTypeUnknown); }},
        {"an osascript fault",
         R"({"cmd": "fault", "kind": "osascript", "bundle_id": "com.apple.Safari", "duration_ms": 1500,
             "exit_code": 1, "stderr": "boom", "stderr_noise": 10, "invalid_utf8": true})",
         [](const json&) {
             auto f = sim::osascript_fault("com.apple.Safari");
             ASSERT_TRUE(f);
             EXPECT_EQ(f->duration, std::chrono::milliseconds(1500));
             EXPECT_EQ(f->exit_code, 1);
             EXPECT_EQ(f->stderr_text, "boom");
             EXPECT_EQ(f->stderr_noise, 10u);
             EXPECT_TRUE(f->invalid_utf8);
             // The request leaves "hangs" out, and the fault must then run for its duration and
             // exit instead of hanging.
             EXPECT_FALSE(f->hangs);
         }},
        {"an observer that cannot be made", R"({"cmd": "fault", "kind": "observer-create", "pid": 440, "error": -25204})",
         [](const json&) {
             sys::AXObserverRef observer = nullptr;
             // The error number in the request, -25204, comes back as kAXErrorCannotComplete. The
             // fault is tied to pid 440: the same call for 452 succeeds, and it is that call's
             // observer which is released below.
             EXPECT_EQ(sys::AXObserverCreate(440, ignore_notification, &observer), sys::kAXErrorCannotComplete);
             EXPECT_EQ(sys::AXObserverCreate(452, ignore_notification, &observer), sys::kAXErrorSuccess);
             sys::CFRelease(observer);
         }},
        {"a refused notification",
         R"({"cmd": "fault", "kind": "observer-notification", "bundle_id": "com.apple.mail",
             "notification": "AXTitleChanged", "error": -25207})",
         [](const json&) {
             sys::AXObserverRef raw = nullptr;
             ASSERT_EQ(sys::AXObserverCreate(452, ignore_notification, &raw), sys::kAXErrorSuccess);
             auto observer = sys::adopt(raw);
             auto app = sys::adopt(sys::AXUIElementCreateApplication(452));
             // The fault was set by bundle id and has to apply to that application's process, 452.
             // It covers one notification name, so AXTitleChanged is refused while the same
             // observer can still add AXFocusedWindowChanged.
             EXPECT_EQ(sys::AXObserverAddNotification(observer.get(), app.get(), simtest::str("AXTitleChanged").get(), nullptr),
                       sys::kAXErrorNotificationUnsupported);
             EXPECT_EQ(sys::AXObserverAddNotification(observer.get(), app.get(),
                                                      simtest::str("AXFocusedWindowChanged").get(), nullptr),
                       sys::kAXErrorSuccess);
         }},
        {"an application stops answering", R"({"cmd": "fault", "kind": "unresponsive", "bundle_id": "com.apple.mail"})",
         [](const json&) {
             auto app = sys::adopt(sys::AXUIElementCreateApplication(452));
             sys::CFRef<sys::CFTypeRef> title;
             // The element itself can still be created for an application that does not answer; it
             // is reading an attribute from it that fails.
             EXPECT_EQ(simtest::copy(app.get(), "AXTitle", title), sys::kAXErrorCannotComplete);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        json reply = ask_line(c.request);
        // The checks read fields that a refusal would lack, so a refused request ends the whole
        // test here. A failure inside a check does not, and the next case still runs.
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        c.check(reply);
    }
}

TEST(ControlRequests, AdvanceMovesTheSimulatedClock) {
    sim::reset();
    const auto before = sim::now();
    // The fraction of a millisecond must be kept: 250.5 ms is 250500 microseconds, where rounding
    // to whole milliseconds would give 250000 or 251000.
    ASSERT_EQ(ask({{"cmd", "advance"}, {"ms", 250.5}})["ok"], true);
    EXPECT_EQ(sim::now() - before, std::chrono::microseconds(250500));
}

TEST(ControlRequests, AClearedOsascriptFaultIsGone) {
    sim::reset();
    ASSERT_EQ(ask({{"cmd", "fault"}, {"kind", "osascript"}, {"bundle_id", "com.apple.Safari"}, {"hangs", true}})["ok"], true);
    EXPECT_TRUE(sim::osascript_fault("com.apple.Safari"));
    // The same request with "on" set to false takes the fault away again, found by its bundle id.
    ASSERT_EQ(ask({{"cmd", "fault"}, {"kind", "osascript"}, {"bundle_id", "com.apple.Safari"}, {"on", false}})["ok"], true);
    EXPECT_FALSE(sim::osascript_fault("com.apple.Safari"));
}

// Key requests post what a keyboard posts: the modifier's flag change, the
// key with the flags held, the release.
TEST(ControlRequests, KeysArePostedAsAKeyboardWould) {
    sim::reset();
    const auto cmd = sys::kCGEventFlagMaskCommand;
    const auto shift = sys::kCGEventFlagMaskShift;
    json chord = ask({{"cmd", "key"}, {"keys", "shift+cmd+tab"}});
    ASSERT_EQ(chord["ok"], true) << chord.dump();
    // Modifiers go down in the order written and come up in reverse. A modifier's event already
    // carries the flags after its own change: cmd going down has shift and cmd, cmd going up has
    // shift alone, and the last release has 0.
    const json expected = json::array({
        {{"type", "flags-changed"}, {"key", "shift"}, {"flags", shift}},
        {{"type", "flags-changed"}, {"key", "cmd"}, {"flags", shift | cmd}},
        {{"type", "key-down"}, {"key", "tab"}, {"flags", shift | cmd}},
        {{"type", "key-up"}, {"key", "tab"}, {"flags", shift | cmd}},
        {{"type", "flags-changed"}, {"key", "cmd"}, {"flags", shift}},
        {{"type", "flags-changed"}, {"key", "shift"}, {"flags", 0}},
    });
    ASSERT_EQ(chord["events"].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Compares the fields listed above and no others, so events may carry more, such as
        // delivered_to and wall_ns.
        for (auto& [k, v] : expected[i].items()) EXPECT_EQ(chord["events"][i][k], v) << k;
        // No tap is installed: every event reaches the front application.
        EXPECT_EQ(chord["events"][i]["delivered_to"], sim::front_pid());
    }

    // Held across requests, as fingers hold them.
    ASSERT_EQ(ask({{"cmd", "key-down"}, {"key", "cmd"}})["ok"], true);
    EXPECT_EQ(desktop()["held_keys"], json::array({"cmd"}));
    json tabs = ask({{"cmd", "key"}, {"keys", {"tab", "tab"}}});
    // Two taps of tab give two downs and two ups. They carry the cmd flag although this request
    // does not name cmd, because the earlier key-down still holds it.
    ASSERT_EQ(tabs["events"].size(), 4u);
    for (const auto& e : tabs["events"]) EXPECT_EQ(e["flags"], cmd);
    // A chord does not release what was held before it.
    json again = ask({{"cmd", "key"}, {"keys", "cmd+`"}});
    // With cmd already down, the chord posts no flag changes, just the down and up of the plain
    // key. The release that follows finds cmd still held.
    ASSERT_EQ(again["events"].size(), 2u);
    EXPECT_EQ(again["events"][0]["key"], "`");
    // "command" and "cmd" are two names for key code 55, so this releases the key that was pressed
    // under the other name.
    json up = ask({{"cmd", "key-up"}, {"key", "command"}});
    ASSERT_EQ(up["events"].size(), 1u);
    EXPECT_EQ(up["events"][0]["type"], "flags-changed");
    EXPECT_EQ(up["events"][0]["flags"], 0);
    EXPECT_EQ(desktop()["held_keys"], json::array());
    EXPECT_EQ(sim::held_flags(), 0u);
}

TEST(ControlRequests, StateShowsWhatTheControlApiReads) {
    sim::reset();
    // Moves off the starting Space, so the reply has to follow the change. The second display has
    // a current Space of its own, 12, which the switch leaves alone.
    sim::switch_space(3);
    json s = ask({{"cmd", "state"}});
    ASSERT_EQ(s["ok"], true);
    EXPECT_EQ(s["front_app"]["pid"], sim::front_pid());
    EXPECT_EQ(s["focused_window"], *sim::focused_window(sim::front_pid()));
    ASSERT_EQ(s["displays"].size(), 2u);
    EXPECT_EQ(s["displays"][0]["id"], 1);
    EXPECT_EQ(s["displays"][0]["main"], true);
    EXPECT_EQ(s["displays"][0]["current_space"], 3);
    EXPECT_EQ(s["displays"][1]["current_space"], 12);
    EXPECT_EQ(s["windows"].size(), sim::windows().size());
    EXPECT_EQ(s["windows"][0]["number"], sim::windows().front().number);
    EXPECT_EQ(s["apps"].size(), sim::apps().size());
    EXPECT_EQ(s["permissions"]["input_monitoring"], "granted");
    for (const auto& w : s["windows"]) {
        if (w["number"] != 121) continue;
        EXPECT_EQ(w["browser"]["script_id"], 1953);
        EXPECT_EQ(w["browser"]["tabs"][0]["active"], true);
    }
}

TEST(ControlRequests, RecordsAreReadBackAndCleared) {
    sim::reset();
    sim::clear_calls();
    ask({{"cmd", "tool-run"}, {"tool", "osascript"}, {"args", {"-e", "return 1"}}});
    json runs = ask({{"cmd", "tool-runs"}});
    ASSERT_EQ(runs["runs"].size(), 1u);
    EXPECT_EQ(runs["runs"][0]["args"], json::array({"-e", "return 1"}));
    // Arguments have to be strings: the number 1 in the list makes the whole request fail.
    EXPECT_EQ(ask({{"cmd", "tool-run"}, {"tool", "osascript"}, {"args", {"-e", 1}}})["ok"], false);

    for (int i = 0; i < 3; ++i) sys::CGEventPost(0, nullptr);
    // "count" tells how many calls match, here 3, while "limit" bounds how many are listed, here
    // 2. The clearing must come after the reply is built, or the reply would be empty.
    json calls = ask({{"cmd", "calls"}, {"function", "CGEventPost"}, {"limit", 2}, {"clear", true}});
    EXPECT_EQ(calls["count"], 3);
    EXPECT_EQ(calls["calls"].size(), 2u);
    EXPECT_EQ(calls["calls"][0]["function"], "CGEventPost");
    EXPECT_EQ(sim::call_count("CGEventPost"), 0u);

    ask({{"cmd", "key"}, {"keys", "a"}});
    // A plain key is two events, down and up. The reply still lists both, although the same
    // request clears them.
    EXPECT_EQ(ask({{"cmd", "key-events"}, {"clear", true}})["events"].size(), 2u);
    EXPECT_TRUE(sim::key_deliveries().empty());
}

// A query by function copies only what it returns, through an index that must
// stay in step with the record as its oldest calls fall off the end.
TEST(ControlRequests, CallQueriesFollowTheRecordPastItsLimit) {
    sim::reset();
    sim::clear_calls();
    const pid_t first_pid = 1;
    // A thousand more than the record holds, before counting the posts mixed in, so the oldest
    // entries are sure to be dropped.
    const auto total = static_cast<pid_t>(sim::kCallRecordLimit + 1000);
    for (pid_t pid = first_pid; pid < first_pid + total; ++pid) {
        sys::CFRelease(sys::AXUIElementCreateApplication(pid));
        // Mixing in a second function leaves gaps between the positions of the first, so an index
        // that assumed neighbouring entries would return the wrong calls.
        if (pid % 3 == 0) sys::CGEventPost(0, nullptr);
    }
    const json all = ask({{"cmd", "calls"}, {"limit", 2}});
    // Without a function the count covers the whole record, which is full by now and stays at its
    // limit.
    EXPECT_EQ(all["count"], sim::kCallRecordLimit);

    struct Case {
        const char* function;
        size_t limit;
        size_t returned;
    };
    // The edges are a limit of 0, which lists nothing, and a function with no calls, which gives
    // an empty list and not an error.
    const Case cases[] = {
        {"AXUIElementCreateApplication", 3, 3},
        {"AXUIElementCreateApplication", 0, 0},
        {"CGEventPost", 5, 5},
        {"NoSuchFunction", 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " limit " + std::to_string(c.limit));
        const json reply = ask({{"cmd", "calls"}, {"function", c.function}, {"limit", c.limit}});
        ASSERT_EQ(reply["calls"].size(), c.returned);
        for (const auto& call : reply["calls"]) EXPECT_EQ(call["function"], c.function);
    }

    // The latest application elements, oldest first, with their own details.
    const json latest = ask({{"cmd", "calls"}, {"function", "AXUIElementCreateApplication"}, {"limit", 3}});
    const pid_t last = first_pid + total - 1;
    for (size_t i = 0; i < 3; ++i) {
        // The last three pids in rising order: last - 2, last - 1, last. An index out of step
        // after the drops would show other pids here.
        EXPECT_EQ(latest["calls"][i]["detail"], "pid=" + std::to_string(last - 2 + static_cast<pid_t>(i)));
    }
    // Only the calls still in the record count; the oldest have gone.
    const auto posts = latest["count"].get<size_t>() + ask({{"cmd", "calls"}, {"function", "CGEventPost"}})["count"].get<size_t>();
    // The two functions together fill the record exactly, so the counts must leave out dropped
    // calls. It also shows that the CFRelease calls in the loop take up no entries.
    EXPECT_EQ(posts, sim::kCallRecordLimit);
    // Unlike "count", call_count does not shrink when old entries are dropped: it gives the full
    // total, 1000 more than the record can hold.
    EXPECT_EQ(sim::call_count("AXUIElementCreateApplication"), static_cast<size_t>(total)) << "all since the clear";

    sim::clear_calls();
    EXPECT_EQ(ask({{"cmd", "calls"}, {"function", "CGEventPost"}})["count"], 0);
    sys::CGEventPost(0, nullptr);
    // Clearing must empty the index along with the record. Positions left over from before would
    // make this query miss the one new call or find something else.
    const json after = ask({{"cmd", "calls"}, {"function", "CGEventPost"}});
    ASSERT_EQ(after["calls"].size(), 1u);
    EXPECT_EQ(after["count"], 1);
}

// Each thread keeps its own calls; queries put them back in the order they
// were made, and the calls of threads that have ended still count.
TEST(ControlRequests, CallsOfSeveralThreadsComeBackInTheOrderMade) {
    sim::reset();
    sim::clear_calls();
    constexpr int kThreads = 3;
    constexpr int kCalls = 30;
    std::mutex mutex;
    std::condition_variable cv;
    int turn = 0;  // the next call to make; thread `turn % kThreads` makes it
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Thread 0 makes calls 0, 3, 6 and so on, thread 1 makes 1, 4, 7, thread 2 makes 2, 5,
            // 8. Neighbouring calls therefore come from different threads, and joining the
            // threads' lists end to end would give the wrong order.
            for (int call = t; call < kCalls; call += kThreads) {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return turn == call; });
                // Made while the mutex is held, so the order of the turns is the true order of the
                // calls. The pid is the call's number plus one, which lets the detail text show
                // that order later.
                sys::CFRelease(sys::AXUIElementCreateApplication(static_cast<pid_t>(call + 1)));
                ++turn;
                // The threads wait on the same condition for different turns, so waking just one
                // could pick a thread whose turn it is not, and all would then sleep on.
                cv.notify_all();
            }
        });
    }
    for (auto& t : threads) t.join();

    std::vector<std::string> made;
    for (const auto& c : sim::calls()) made.push_back(c.detail);
    std::vector<std::string> expected;
    for (int call = 1; call <= kCalls; ++call) expected.push_back("pid=" + std::to_string(call));
    EXPECT_EQ(made, expected);

    const json latest = ask({{"cmd", "calls"}, {"function", "AXUIElementCreateApplication"}, {"limit", 4}});
    EXPECT_EQ(latest["count"], kCalls);
    ASSERT_EQ(latest["calls"].size(), 4u);
    // With 30 calls and a limit of 4, the entries are expected[26] to expected[29], that is pid=27
    // to pid=30, oldest first.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(latest["calls"][i]["detail"], expected[kCalls - 4 + i]);
    const json any = ask({{"cmd", "calls"}, {"limit", 2}});
    ASSERT_EQ(any["calls"].size(), 2u);
    EXPECT_EQ(any["calls"][1]["detail"], expected.back());

    EXPECT_EQ(sim::call_count("AXUIElementCreateApplication"), static_cast<size_t>(kCalls)) << "ended threads count";
    sim::clear_calls();
    EXPECT_EQ(sim::call_count("AXUIElementCreateApplication"), 0u);
    EXPECT_TRUE(sim::calls().empty());
}

// Short-lived threads (an icon capture each) leave their calls behind; with
// no query coming, the record still keeps to its limit.
TEST(ControlRequests, CallsOfEndedThreadsFallOffWithoutAQuery) {
    sim::reset();
    sim::clear_calls();
    constexpr size_t kThreads = 30;
    // Thirty threads with a twentieth of the limit each make one and a half times the limit in
    // total, though no single thread comes near it. A limit kept per thread would not be enough.
    constexpr size_t kEach = sim::kCallRecordLimit / 20;
    for (size_t t = 0; t < kThreads; ++t) {
        std::thread([] {
            for (size_t i = 0; i < kEach; ++i) sys::CGEventPost(0, nullptr);
        }).join();
    }
    std::thread([] { sys::CGEventPost(0, nullptr); }).join();  // a new thread's first call tidies up
    // Counts the stored entries directly and comes before the other questions about the record, so
    // trimming done by a query cannot help. The extra one leaves room for the last thread's own
    // call on top of a full record.
    EXPECT_LE(sim::call_record_entries_held(), sim::kCallRecordLimit + 1);
    EXPECT_EQ(sim::call_count("CGEventPost"), kThreads * kEach + 1) << "all since the clear";
    sim::clear_calls();
}

// Key events and platform calls carry the real time of their posting, so a
// tool in another process can time the program against its own clock.
TEST(ControlRequests, RecordsCarryRealTimeStamps) {
    sim::reset();
    sim::clear_calls();
    ask({{"cmd", "key-events"}, {"clear", true}});
    // Nanoseconds of the system clock since its epoch, the same scale as wall_ns, so the stamps
    // can be compared directly.
    auto wall_now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const int64_t before = wall_now();
    ask({{"cmd", "key"}, {"keys", "cmd+tab"}});
    sys::CGEventPost(0, nullptr);
    const int64_t after = wall_now();

    json events = ask({{"cmd", "key-events"}})["events"];
    ASSERT_EQ(events.size(), 4u);
    int64_t last = before;
    // Stamps may be equal but must not go back: each event is at or after the one before it, and
    // none is later than the closing reading.
    for (const auto& e : events) {
        const int64_t at = e["wall_ns"].get<int64_t>();
        EXPECT_GE(at, last) << e.dump();
        EXPECT_LE(at, after) << e.dump();
        last = at;
    }
    json calls = ask({{"cmd", "calls"}, {"function", "CGEventPost"}})["calls"];
    ASSERT_EQ(calls.size(), 1u);
    // The call was posted after the keys, so its stamp continues the same sequence. This holds
    // across two separate records because both use one clock.
    EXPECT_GE(calls[0]["wall_ns"].get<int64_t>(), last);
    EXPECT_LE(calls[0]["wall_ns"].get<int64_t>(), after);
}

TEST(ControlRequests, KeyNamesAndChords) {
    struct Case {
        const char* name;
        std::optional<sys::CGKeyCode> code;
    };
    // Names ignore case and may have aliases, while the left and right cmd keys keep separate
    // codes, 55 and 54. Since "a" is code 0, an unknown name has to give an empty optional; 0
    // could not stand for it.
    const Case cases[] = {{"a", 0},       {"A", 0},       {"tab", 48},   {"Tab", 48},        {"cmd", 55},
                          {"command", 55}, {"rcmd", 54},  {"opt", 58},   {"alt", 58},        {"escape", 53},
                          {"f5", 96},     {"`", 50},      {"return", 36}, {"left", 123},     {"hyper", std::nullopt},
                          {"", std::nullopt}, {"ab", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(sim::key_code(c.name), c.code) << c.name;
    EXPECT_EQ(sim::key_name(48), "tab");
    // A code without a name comes back as its number in text.
    EXPECT_EQ(sim::key_name(200), "200");
    // An empty result means the chord is good. In "cmd++" the second plus leaves an empty key
    // name, and "tab+cmd" has a plain key where only modifiers may stand, before the last key.
    EXPECT_FALSE(sim::chord_problem("ctrl+opt+shift+cmd+space"));
    EXPECT_TRUE(sim::chord_problem("cmd++"));
    EXPECT_TRUE(sim::chord_problem("tab+cmd"));
}

}  // namespace

namespace {

// The program's own windows as AppKit holds them, and the pointer.
TEST(ControlRequests, PanelsListTheProgramsWindowsAndMouseMovesThePointer) {
    sim::reset();
    EXPECT_EQ(ask({{"cmd", "panels"}})["panels"], json::array());
    // The view is a bare number used as a handle, not an object. The window obtained from it is
    // reported under the same value, 0x4401.
    sys::NSWindowRef w = sys::NSView_window(reinterpret_cast<sys::NSViewRef>(std::uintptr_t{0x4401}));
    sys::NSWindow_setLevel(w, 25);
    sys::NSWindow_setFrameOrigin(w, {10, 20});
    sys::NSWindow_makeKeyAndOrderFront(w);
    const json reply = ask({{"cmd", "panels"}});
    ASSERT_EQ(reply["panels"].size(), 1u) << reply.dump();
    const json& p = reply["panels"][0];
    EXPECT_EQ(p["handle"], 0x4401);
    EXPECT_EQ(p["class"], "NSWindow");
    EXPECT_EQ(p["level"], 25);
    // The origin is the one set above. The size was not set in this test: 800 by 600 is what the
    // window starts with, and moving the origin must keep it.
    EXPECT_EQ(p["frame"], json::array({10, 20, 800, 600}));
    EXPECT_EQ(p["visible"], true);
    // Ordering the window front and making it key is one call, and both effects must show.
    EXPECT_EQ(p["key"], true);

    // Coordinates may be negative and fractional, and must arrive unrounded.
    ASSERT_EQ(ask({{"cmd", "mouse"}, {"x", 2000}, {"y", -40.5}})["ok"], true);
    const sys::CGPoint at = sys::NSEvent_mouseLocation();
    EXPECT_EQ(at.x, 2000);
    EXPECT_EQ(at.y, -40.5);
    // A position needs both coordinates, so leaving out y is refused.
    EXPECT_NE(ask({{"cmd", "mouse"}, {"x", 1}})["ok"], true);
}

}  // namespace
