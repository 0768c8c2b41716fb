/*
 * Hands tasks to the main thread, either posted and left or waited for with a timeout. For a
 * waited task, the poster and the queued closure share a Handoff, whose stage, changed under its
 * mutex, settles whether the task runs or is given up. DrainedMainQueue holds posted tasks until
 * its main thread calls drain().
 */
#include "macos_sys/host/main_queue.hpp"

#include <condition_variable>
#include <memory>
#include <utility>

#include "macos_sys/host/clock.hpp"
#include "macos_sys/host/services.hpp"

namespace sys::host {

namespace {

// One task handed to the main thread by run_on_main_and_wait.
struct Handoff {
    enum class Stage { Queued, Running, Done, Abandoned };
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Queued;
};

}  // namespace

void post_to_main(std::function<void()> task) { main_queue().post(std::move(task)); }

bool is_main_thread() { return main_queue().is_main_thread(); }

bool run_on_main_and_wait(std::function<void()> task, std::chrono::nanoseconds timeout) {
    // Waiting here for a queued task would block the very thread that has to run it.
    if (is_main_thread()) {
        task();
        return true;
    }
    const auto deadline = MonotonicClock::now() + timeout;
    auto handoff = std::make_shared<Handoff>();
    // The closure shares ownership of the handoff because it may still sit in the queue after this
    // call has timed out and returned.
    post_to_main([handoff, &task] {
        {
            std::lock_guard lock(handoff->mutex);
            if (handoff->stage == Handoff::Stage::Abandoned) return;
            handoff->stage = Handoff::Stage::Running;
        }
        // Marks the end also when the task throws, so the waiter never hangs.
        struct Finish {
            Handoff& h;
            ~Finish() {
                {
                    std::lock_guard lock(h.mutex);
                    h.stage = Handoff::Stage::Done;
                }
                h.changed.notify_all();
            }
        } finish{*handoff};
        task();
    });
    std::unique_lock lock(handoff->mutex);
    if (wait_until(lock, handoff->changed, deadline, [&] { return handoff->stage == Handoff::Stage::Done; })) {
        return true;
    }
    if (handoff->stage == Handoff::Stage::Queued) {
        // `task` is the caller's: the queued copy must never touch it now.
        handoff->stage = Handoff::Stage::Abandoned;
        return false;
    }
    // Already running, the task may be using the caller's data, so the wait goes on past the
    // deadline: the timeout limits only how long a task may stay unstarted.
    handoff->changed.wait(lock, [&] { return handoff->stage == Handoff::Stage::Done; });
    return true;
}

// The thread that constructs the queue counts as the main thread.
DrainedMainQueue::DrainedMainQueue() : main_(std::this_thread::get_id()) {}

void DrainedMainQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

bool DrainedMainQueue::is_main_thread() const { return std::this_thread::get_id() == main_; }

std::size_t DrainedMainQueue::drain() {
    if (!is_main_thread()) return 0;
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs without the lock, so a task may post another; that one runs in this same drain and
        // is counted too.
        task();
        ++ran;
    }
}

std::size_t DrainedMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace sys::host
