#pragma once
// The periodic update check: the first 20 seconds after start, then six hours
// after the end of each, on the host clock. Checks made on request in between do
// not move it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "macos_sys/host/clock.hpp"
#include "updates/check.hpp"

namespace updates {

class PeriodicCheck {
public:
    static constexpr std::chrono::seconds kFirstDelay{20};
    static constexpr std::chrono::seconds kInterval{21'600};

    // Starts the task's thread; the first check is due kFirstDelay from now.
    PeriodicCheck(UpdatesApp app, UpdatesHandle handle);
    // Ends the task with the process: a check under way finishes first.
    ~PeriodicCheck();
    PeriodicCheck(const PeriodicCheck&) = delete;
    PeriodicCheck& operator=(const PeriodicCheck&) = delete;

    // Checks finished so far, and when the next one is due.
    uint64_t checks_done() const;
    sys::host::Instant next_due() const;

private:
    void run();

    UpdatesApp app_;
    UpdatesHandle handle_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    uint64_t checks_done_ = 0;
    sys::host::Instant next_due_;
    std::thread thread_;
};

// Starts the periodic check task for the registered handle.
std::unique_ptr<PeriodicCheck> spawn_update_check_task(UpdatesApp app, UpdatesHandle handle);

}  // namespace updates
