#pragma once
// A clock the test moves and the delayed tasks waiting on it: what the
// click waiters and resize persisters are started with in tests, so no test
// waits for real time.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "macos_sys/host/clock.hpp"

namespace shell_test {

class TimedTasks {
public:
    sys::host::Instant now() const { return now_; }

    // Runs `body` once the clock has moved `after` on.
    void start(std::chrono::nanoseconds after, std::function<void()> body) {
        tasks_.push_back({now_ + after, started_++, std::move(body)});
    }
    auto starter() {
        return [this](std::chrono::nanoseconds after, std::function<void()> body) { start(after, std::move(body)); };
    }
    auto clock() {
        return [this] { return now_; };
    }

    // Moves the clock on, running each task that falls due on the way, in order.
    void advance(std::chrono::nanoseconds by) {
        const sys::host::Instant until = now_ + by;
        for (;;) {
            auto next = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
            if (next == tasks_.end() || next->due > until) break;
            Task task = std::move(*next);
            tasks_.erase(next);
            now_ = std::max(now_, task.due);
            task.body();
        }
        now_ = until;
    }
    // Sets the clock back, as a clock that jumped would.
    void rewind(std::chrono::nanoseconds by) { now_ -= by; }

    std::size_t started() const { return started_; }
    std::size_t pending() const { return tasks_.size(); }

private:
    struct Task {
        sys::host::Instant due;
        std::size_t order;
        std::function<void()> body;
    };
    sys::host::Instant now_{std::chrono::hours(1)};
    std::size_t started_ = 0;
    std::vector<Task> tasks_;
};

}  // namespace shell_test
