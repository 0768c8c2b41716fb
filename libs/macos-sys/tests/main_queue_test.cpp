#include "macos_sys/host/main_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "macos_sys/host/threads.hpp"
#include "test_host.hpp"

namespace {

using namespace std::chrono_literals;
using sys::host::post_to_main;
using sys::host::run_on_main_and_wait;

class MainQueue : public ::testing::Test {
protected:
    void SetUp() override { host_test::main_queue().drain(); }
    void TearDown() override { host_test::main_queue().drain(); }
};

TEST_F(MainQueue, TasksRunOnTheMainThreadInTheOrderPosted) {
    std::vector<std::string> ran;
    std::vector<bool> on_main;
    auto record = [&](std::string what) {
        return [&, what] {
            ran.push_back(what);
            on_main.push_back(sys::host::is_main_thread());
        };
    };
    post_to_main(record("hide"));
    std::thread([&] { post_to_main(record("policy")); }).join();
    post_to_main([&] {
        record("outer")();
        post_to_main(record("posted by a task"));
    });
    EXPECT_TRUE(ran.empty()) << "nothing runs until the main thread drains";
    EXPECT_EQ(host_test::main_queue().pending(), 3u);
    EXPECT_EQ(host_test::main_queue().drain(), 4u);
    EXPECT_EQ(ran, (std::vector<std::string>{"hide", "policy", "outer", "posted by a task"}));
    EXPECT_EQ(on_main, std::vector<bool>(4, true));
    EXPECT_EQ(host_test::main_queue().drain(), 0u);
}

TEST_F(MainQueue, OnlyTheMainThreadDrains) {
    int ran = 0;
    post_to_main([&] { ++ran; });
    std::size_t drained_elsewhere = 99;
    bool main_elsewhere = true;
    std::thread([&] {
        drained_elsewhere = host_test::main_queue().drain();
        main_elsewhere = sys::host::is_main_thread();
    }).join();
    EXPECT_EQ(drained_elsewhere, 0u);
    EXPECT_FALSE(main_elsewhere);
    EXPECT_EQ(ran, 0);
    host_test::main_queue().drain();
    EXPECT_EQ(ran, 1);
}

TEST_F(MainQueue, RunAndWaitOnTheMainThreadRunsInline) {
    int ran = 0;
    EXPECT_TRUE(run_on_main_and_wait([&] { ++ran; }, 0ns));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(host_test::main_queue().pending(), 0u);
}

// A worker that waits for a task on the main thread, which drains until the wait has ended.
struct Waiter {
    std::atomic<bool> finished{false};
    bool result = false;
    std::thread thread;

    Waiter(std::function<void()> task, std::chrono::nanoseconds timeout) {
        thread = sys::host::spawn_thread("korvel-test-waiter", [this, task = std::move(task), timeout] {
            result = run_on_main_and_wait(task, timeout);
            finished = true;
        });
    }
    ~Waiter() {
        if (thread.joinable()) thread.join();
    }
    void await_posted() const {
        while (host_test::main_queue().pending() == 0 && !finished) std::this_thread::yield();
    }
};

TEST_F(MainQueue, RunAndWaitFromAnotherThreadWaitsForTheMainThread) {
    std::string ran_on;
    Waiter waiter([&] { ran_on = sys::host::is_main_thread() ? "main" : "other"; }, 1s);
    waiter.await_posted();
    EXPECT_FALSE(waiter.finished.load());
    while (!waiter.finished) host_test::main_queue().drain();
    waiter.thread.join();
    EXPECT_TRUE(waiter.result);
    EXPECT_EQ(ran_on, "main");
}

TEST_F(MainQueue, RunAndWaitGivesUpWhenTheMainThreadIsBusyPastTheBound) {
    bool ran = false;
    Waiter waiter([&] { ran = true; }, 2s);
    waiter.await_posted();
    host_test::clock().advance(1999ms);
    EXPECT_FALSE(waiter.finished.load());
    host_test::clock().advance(1ms);
    waiter.thread.join();
    EXPECT_FALSE(waiter.result);
    EXPECT_EQ(host_test::main_queue().drain(), 1u);
    EXPECT_FALSE(ran) << "a task given up before it started never runs";
}

TEST_F(MainQueue, RunAndWaitWaitsForATaskThatHasStarted) {
    bool ran = false;
    Waiter waiter(
        [&] {
            // The bound passes while the task runs: its caller still waits for it.
            host_test::clock().advance(5s);
            ran = true;
        },
        1s);
    waiter.await_posted();
    host_test::main_queue().drain();
    waiter.thread.join();
    EXPECT_TRUE(waiter.result);
    EXPECT_TRUE(ran);
}

TEST_F(MainQueue, RunAndWaitEndsWhenTheTaskThrows) {
    Waiter waiter([] { throw std::runtime_error("task failed"); }, 1s);
    waiter.await_posted();
    EXPECT_THROW(host_test::main_queue().drain(), std::runtime_error);
    waiter.thread.join();
    EXPECT_TRUE(waiter.result);
}

}  // namespace
