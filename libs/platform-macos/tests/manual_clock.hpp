#pragma once

// A clock that moves only when the test moves it, for code that takes its
// clock as a parameter.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform_macos/extension_bridge.hpp"

namespace platform_macos::test {

class ManualClock {
public:
    extension_bridge::Clock clock() const {
        auto ns = ns_;
        return [ns] { return sys::host::Instant(std::chrono::nanoseconds(ns->load())); };
    }
    sys::host::Instant now() const { return sys::host::Instant(std::chrono::nanoseconds(ns_->load())); }
    void advance(std::chrono::nanoseconds by) { ns_->fetch_add(by.count()); }

private:
    std::shared_ptr<std::atomic<std::int64_t>> ns_ = std::make_shared<std::atomic<std::int64_t>>(5'000'000'000'000);
};

}  // namespace platform_macos::test
