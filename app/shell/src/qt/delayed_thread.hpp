#pragma once
// A short-lived unnamed thread that sleeps on the host clock, then runs its
// body: the status-bar click waiter and the settings window's resize persister.

#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include "macos_sys/host/clock.hpp"

namespace app_lib {

inline void run_after_on_own_thread(std::chrono::nanoseconds after, std::function<void()> body) {
    try {
        std::thread([after, body = std::move(body)] {
            sys::host::sleep_for(after);
            body();
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the delayed step is dropped, like a later click or
        // resize would have dropped it.
    }
}

}  // namespace app_lib
