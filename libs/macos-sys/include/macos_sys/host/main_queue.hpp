#pragma once
// The main dispatch queue: one first-in first-out queue whose tasks run on
// the main thread, one at a time, in the order they were posted (a hide and
// the policy change posted after it run in that order). The running program's
// queue is the shell's event loop; tests install a DrainedMainQueue and run
// its tasks when they choose.
//
// A task that makes autoreleased platform objects brings its own pool.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace sys::host {

// What a main-queue implementer provides.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Appends `task`; callable from any thread, the main thread included.
    virtual void post(std::function<void()> task) = 0;
    virtual bool is_main_thread() const = 0;
};

// Posts to the installed main queue.
void post_to_main(std::function<void()> task);
bool is_main_thread();

// Runs `task` on the main thread and waits for it. On the main thread it runs
// at once. Elsewhere it is posted and waited for at most `timeout` on the host
// clock, so the main thread and a waiting thread can never wait on each other
// for ever: when the time passes before the task has started, it never runs
// and the result is false. A task that has started is waited for until it
// ends, so it may use what the caller owns.
bool run_on_main_and_wait(std::function<void()> task, std::chrono::nanoseconds timeout);

// The tests' main queue: tasks wait until the main thread drains it. The
// thread that constructs it is the main thread.
class DrainedMainQueue final : public MainQueue {
public:
    DrainedMainQueue();
    void post(std::function<void()> task) override;
    bool is_main_thread() const override;

    // Runs the queued tasks on the main thread, also those they post, until
    // none is left; returns how many ran. Off the main thread it runs nothing.
    std::size_t drain();
    std::size_t pending() const;

private:
    std::thread::id main_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace sys::host
