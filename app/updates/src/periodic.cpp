/*
 * Runs update checks on a background thread, the first after kFirstDelay and each later one
 * kInterval after the previous check ended. The mutex guards the stop flag, the next due time and
 * the counter, which the thread shares with the getters and the destructor.
 */
#include "updates/periodic.hpp"

#include "macos_sys/host/threads.hpp"

namespace updates {

PeriodicCheck::PeriodicCheck(UpdatesApp app, UpdatesHandle handle)
    : app_(std::move(app)), handle_(std::move(handle)), next_due_(sys::host::MonotonicClock::now() + kFirstDelay) {
    // Started in the body, when the members run() uses have been initialised.
    thread_ = sys::host::spawn_thread("korvel-update-check", [this] { run(); });
}

PeriodicCheck::~PeriodicCheck() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a check in progress to finish, as the thread still uses this object.
    thread_.join();
}

uint64_t PeriodicCheck::checks_done() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return checks_done_;
}

sys::host::Instant PeriodicCheck::next_due() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return next_due_;
}

void PeriodicCheck::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        sys::host::wait_until(lock, wake_, next_due_, [&] { return stopping_; });
        if (stopping_) return;
        // Released during the check, so the getters do not block on it.
        lock.unlock();
        (void)run_check(app_, handle_);
        lock.lock();
        // Counted from the end of the check, so a slow check never bunches two.
        next_due_ = sys::host::MonotonicClock::now() + kInterval;
        ++checks_done_;
    }
}

std::unique_ptr<PeriodicCheck> spawn_update_check_task(UpdatesApp app, UpdatesHandle handle) {
    return std::make_unique<PeriodicCheck>(std::move(app), std::move(handle));
}

}  // namespace updates
