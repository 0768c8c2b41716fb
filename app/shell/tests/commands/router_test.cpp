// The router: exact names, argument reading with its texts, managed state,
// synchronous and asynchronous running.

#include <gtest/gtest.h>

#include <thread>

#include "app_lib/task_pool.hpp"
#include "command_support.hpp"
#include "macos_sys/host/threads.hpp"

namespace {

using app_lib::commands::Call;
using app_lib::commands::CommandError;
using app_lib::commands::Json;
using app_lib::commands::Router;
using shell_test::error;
using shell_test::invoke;
using shell_test::ok;

// Commands shaped like the program's, each answering what it read.
void add_readers(Router& router) {
    router.add("select_at", [](Call& c) -> Json {
        // Read in a statement of its own before index, so that when both are at fault the answer
        // names depth.
        const auto depth = c.unsigned_integer("depth");
        const auto index = c.unsigned_integer("index");
        return Json::array({depth, index});
    });
    router.add("set_show", [](Call& c) -> Json { return c.boolean("show"); });
    // The elements of a braced list are evaluated from left to right, so width is read, and can
    // fail, before height.
    router.add("content_size", [](Call& c) -> Json { return Json::array({c.number("width"), c.number("height")}); });
    router.add("show_lane", [](Call& c) -> Json { return switcher_core::lane::json_name(c.lane("lane")); });
    // The lane is required, but the shortcut may be absent or null; both reach the handler as an
    // empty optional and are answered as null.
    router.add("set_lane_binding", [](Call& c) -> Json {
        const auto lane = c.lane("lane");
        const auto binding = c.optional_shortcut("binding");
        return Json::array({switcher_core::lane::json_name(lane),
                            binding ? Json::parse(switcher::bindings::hotkey_binding_to_json_text(*binding))
                                    : Json(nullptr)});
    });
    // Answers the shortcut as written back from the parsed value, not the JSON that came in, so
    // keys the reader does not know are gone from the answer.
    router.add("set_hotkey", [](Call& c) -> Json {
        return Json::parse(switcher::bindings::hotkey_binding_to_json_text(c.shortcut("binding")));
    });
    // Written back in the same way, which makes the values filled in for absent keys visible.
    router.add("set_grouping", [](Call& c) -> Json {
        return Json::parse(switcher_core::raw::grouping_config_to_json_text(c.grouping("config")));
    });
    router.add("log", [](Call& c) -> Json {
        (void)c.text("message");
        return nullptr;
    });
}

class RouterTest : public ::testing::Test {
protected:
    // The task starter always refuses, which is enough here because the commands of these tests
    // are added with add and run inside handle().
    RouterTest() : router_([](std::function<void()>) { return false; }) { add_readers(router_); }
    Router router_;
};

TEST_F(RouterTest, OnlyTheExactNameIsHandled) {
    router_.add("get_app_info", [](Call&) -> Json { return "info"; });
    EXPECT_EQ(invoke(router_, "get_app_info").answer, ok("info"));
    // Near misses in letter case, trailing space, missing end and added end, plus the empty name:
    // names are neither trimmed nor matched by prefix.
    for (const char* name : {"Get_app_info", "get_app_info ", "get_app", "get_app_info_x", ""}) {
        SCOPED_TRACE(name);
        const auto call = invoke(router_, name);
        EXPECT_FALSE(call.handled);
        EXPECT_FALSE(call.answer);
    }
}

TEST_F(RouterTest, ArgumentsAreReadInOrderAndTheFirstFailureIsTheAnswer) {
    // A payload holding a string instead of JSON stands for raw bytes; it has no keys, so reading
    // the first argument already fails.
    const auto bytes = app_lib::bridge::Payload(std::string("\x01\x02"));
    struct Case {
        const char* command;
        app_lib::bridge::Payload payload;
        shell_test::Answer expected;
    };
    // A negative integer is the right type with a bad value, while 1.5 is a wrong type, so the
    // texts differ. An absent depth is reported although index is wrong too. The integer 640 is
    // accepted as a number and comes back as 640.0. A grouping with two keys is answered with all
    // six, the other four filled in.
    const Case cases[] = {
        {"select_at", Json{{"depth", 2}, {"index", 7}}, ok(Json::array({2, 7}))},
        {"select_at", Json{{"depth", -1}, {"index", 0}},
         error("invalid args `depth` for command `select_at`: invalid value: integer `-1`, expected u64")},
        {"select_at", Json{{"depth", 0}},
         error("invalid args `index` for command `select_at`: command select_at missing required key index")},
        {"select_at", Json{{"depth", 1.5}, {"index", 0}},
         error("invalid args `depth` for command `select_at`: invalid type: floating point `1.5`, expected u64")},
        {"select_at", Json{{"index", "x"}},
         error("invalid args `depth` for command `select_at`: command select_at missing required key depth")},
        {"select_at", bytes,
         error("invalid args `depth` for command `select_at`: command select_at expected a value for key depth but "
               "the IPC call used a bytes payload")},
        {"set_show", Json::object(),
         error("invalid args `show` for command `set_show`: command set_show missing required key show")},
        {"set_show", Json{{"show", "true"}},
         error("invalid args `show` for command `set_show`: invalid type: string \"true\", expected a boolean")},
        {"set_show", Json::array({true}),
         error("invalid args `show` for command `set_show`: invalid type: sequence, expected a map")},
        {"content_size", Json{{"width", 640}, {"height", 480.5}}, ok(Json::array({640.0, 480.5}))},
        {"content_size", Json{{"width", "640"}, {"height", 480}},
         error("invalid args `width` for command `content_size`: invalid type: string \"640\", expected f64")},
        {"show_lane", Json{{"lane", "spaces_lane"}}, ok("spaces_lane")},
        {"set_lane_binding", Json{{"lane", "app_row"}}, ok(Json::array({"app_row", nullptr}))},
        {"set_lane_binding", Json{{"lane", "app_row"}, {"binding", nullptr}}, ok(Json::array({"app_row", nullptr}))},
        {"set_lane_binding", Json{{"lane", "app_row"}, {"binding", {{"modifier", "Option"}, {"key_code", 3}}}},
         ok(Json::array({"app_row", {{"modifier", "Option"}, {"key_code", 3}}}))},
        {"set_lane_binding", bytes,
         error("invalid args `lane` for command `set_lane_binding`: command set_lane_binding expected a value for key "
               "lane but the IPC call used a bytes payload")},
        {"set_hotkey", Json{{"binding", {{"modifier", "Command"}, {"key_code", 48}, {"extra", 1}}}},
         ok({{"modifier", "Command"}, {"key_code", 48}})},
        {"set_grouping", Json{{"config", {{"profile_grouping", "Grouped"}, {"minimized_windows", "AlwaysShow"}}}},
         ok(Json::parse(R"({"application_grouping":"Grouped","profile_grouping":"Grouped",)"
                        R"("minimized_windows":"AlwaysShow","space_grouping":"Off","remember_last":"LastApp",)"
                        R"("search_layout":"MatchSwitcher"})"))},
        {"log", Json{{"message", "hi"}, {"other", 1}}, ok(nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " +
                     (std::holds_alternative<Json>(c.payload) ? std::get<Json>(c.payload).dump() : "bytes"));
        const auto call = invoke(router_, c.command, c.payload);
        // Bad arguments still count as handled: the name was found, and the failure is the
        // command's answer.
        EXPECT_TRUE(call.handled);
        EXPECT_EQ(call.answer, c.expected);
    }
}

// Shape faults carry the JSON reader's words; only the surrounding text is fixed.
TEST_F(RouterTest, ShapeFaultsNameTheArgumentAndTheCommand) {
    struct Case {
        const char* command;
        Json payload;
        const char* key;
    };
    // The key code 65536 is one more than 16 bits can hold. A shortcut of 5 fails even where the
    // shortcut is optional, since only null or absence means none. The grouping with
    // profile_grouping alone fails, while the test above passes by adding minimized_windows, so
    // that key may not be left out.
    const Case cases[] = {
        {"show_lane", {{"lane", "no_lane"}}, "lane"},
        {"set_lane_binding", {{"lane", "nowhere"}, {"binding", nullptr}}, "lane"},
        {"set_lane_binding", {{"lane", "app_row"}, {"binding", {{"modifier", "Option"}}}}, "binding"},
        {"set_lane_binding", {{"lane", "app_row"}, {"binding", 5}}, "binding"},
        {"set_hotkey", {{"binding", {{"modifier", "Hyper"}, {"key_code", 1}}}}, "binding"},
        {"set_hotkey", {{"binding", {{"modifier", "Command"}, {"key_code", 65536}}}}, "binding"},
        {"set_grouping", {{"config", {{"profile_grouping", "Grouped"}}}}, "config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        const auto answer = invoke(router_, c.command, c.payload).answer;
        // ASSERT rather than EXPECT, because the next lines dereference the optional.
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        const std::string head = "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: ";
        // An error travels as a JSON string, so it is parsed back to plain text before its start
        // is compared; the quotes and escapes would get in the way.
        const std::string text = Json::parse(answer->json).get<std::string>();
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        EXPECT_GT(text.size(), head.size());
    }
}

TEST_F(RouterTest, StateMustBeManagedAndIsTakenBeforeArguments) {
    struct Handle {
        int value = 7;
    };
    // Takes the state first and the argument second. The first call below lacks both and is
    // answered with the missing state, which proves the order.
    router_.add("needs_state", [](Call& c) -> Json {
        const int value = c.state<Handle>("state").value;
        (void)c.boolean("show");
        return value;
    });
    EXPECT_EQ(invoke(router_, "needs_state", Json::object()).answer,
              error("state not managed for field `state` on command `needs_state`. You must call `.manage()` before "
                    "using this command"));
    // Managed after the command was added and had already failed once: the state is looked up at
    // each call, by its type.
    router_.state().manage(std::make_shared<Handle>());
    EXPECT_EQ(invoke(router_, "needs_state", Json{{"show", true}}).answer, ok(7));
}

TEST_F(RouterTest, AHandlersFailureIsItsAnswerAndACommandMayLeaveItsRequestPending) {
    // The router turns both its own error type and a standard exception into an error answer, with
    // the bare message as text.
    router_.add("fails", [](Call&) -> Json { throw CommandError{"no luck"}; });
    router_.add("throws", [](Call&) -> Json { throw std::runtime_error("broken"); });
    router_.add("replaces_process", [](Call& c) -> Json {
        // After this the returned null is not sent, and the request stays open.
        c.leave_unanswered();
        return nullptr;
    });
    EXPECT_EQ(invoke(router_, "fails").answer, error("no luck"));
    EXPECT_EQ(invoke(router_, "throws").answer, error("broken"));
    const auto pending = invoke(router_, "replaces_process");
    EXPECT_TRUE(pending.handled);
    EXPECT_FALSE(pending.answer);
}

TEST(RouterAsync, AnAsynchronousCommandAnswersFromItsTask) {
    app_lib::TaskPool pool("korvel-test-async", 2);
    // The lambda refers to the pool, which is declared first and so is destroyed after the router
    // that uses it.
    Router router([&](std::function<void()> task) { return pool.spawn(std::move(task)); });
    // Answers the name of the thread it runs on, which shows that the command ran on a worker of
    // the pool and not on the caller's thread.
    router.add_async("where", [](Call& c) -> Json {
        const auto n = c.unsigned_integer("n");
        return Json::array({sys::host::current_thread_name(), n});
    });

    // The reply keeps a pointer to this object, so it has to stay alive until the answer is in;
    // wait() sees to that.
    shell_test::Pending good;
    // Parsed from text because the parser stores 3 as an unsigned number, whereas a C++ int would
    // be stored as a signed one.
    app_lib::bridge::Invocation call{"where", Json::parse(R"({"n": 3})"), "live_preview", good.reply()};
    // True only means that the command was found and its task accepted; the answer may still be on
    // its way.
    EXPECT_TRUE(router.handle(call));
    EXPECT_EQ(good.wait(), ok(Json::array({"korvel-test-async-1", 3})));

    // Its argument failure comes from the task too.
    shell_test::Pending bad;
    app_lib::bridge::Invocation wrong{"where", Json::object(), "live_preview", bad.reply()};
    EXPECT_TRUE(router.handle(wrong));
    const auto answer = bad.wait();
    EXPECT_EQ(answer, error("invalid args `n` for command `where`: command where missing required key n"));
}

// When the starter refuses a task, the router answers in its place. invoke() reads only what was
// given before handle() returned, so the refusal must come at once.
TEST(RouterAsync, ATaskThatCannotStartIsAnswered) {
    Router router([](std::function<void()>) { return false; });
    router.add_async("never", [](Call&) -> Json { return 1; });
    EXPECT_EQ(invoke(router, "never").answer, error(app_lib::commands::kNotStarted));
}

TEST(TaskPoolTest, RunsEveryTaskGivenBeforeItEnds) {
    // Declared outside the block because the tasks hold a reference to it and may run as late as
    // the pool's destructor.
    std::atomic<int> ran{0};
    {
        app_lib::TaskPool pool("korvel-test-pool", 3);
        // With 50 tasks for 3 threads, some are likely still queued when the block ends.
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(pool.spawn([&] { ran.fetch_add(1); }));
    }
    // The pool is gone by now, so a count of 50 shows that its destructor lets the queued tasks
    // run instead of dropping them.
    EXPECT_EQ(ran.load(), 50);
}

}  // namespace
