#pragma once
// A daemon thread over a hand-made enumeration, with the stand-in's clock.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sys/host/threads.hpp"
#include "platform_macos/daemon.hpp"

namespace daemon_fixture {

using namespace platform_macos;
using namespace std::chrono_literals;

// Real-time cap for waiting on the daemon thread; never reached when it works.
inline constexpr auto kPatience = std::chrono::milliseconds(20000);

// Enumeration and Space listing the daemon calls; each enumeration costs
// `enumeration_cost` on the simulated clock.
class FakeSources {
public:
    using Maker = std::function<enumerate::WindowSnapshot(int index)>;

    explicit FakeSources(Maker maker) : maker_(std::move(maker)) {}

    daemon::Sources sources() {
        return daemon::Sources{
            [this] {
                int index = 0;
                {
                    std::lock_guard lock(mutex_);
                    index = ++enumerations_;
                    thread_names_.push_back(sys::host::current_thread_name());
                }
                auto snapshot = maker_(index);
                sim::advance(enumeration_cost);
                return snapshot;
            },
            [this](bool include_windows, const daemon::KnownTitles& titles) {
                std::lock_guard lock(mutex_);
                spaces_calls_.push_back({include_windows, titles});
                daemon::SpaceWindows windows;
                if (include_windows) windows = space_windows;
                return daemon::SpacesAndWindows{spaces, windows};
            },
        };
    }

    // The name of the thread each enumeration ran on.
    std::vector<std::string> thread_names() const {
        std::lock_guard lock(mutex_);
        return thread_names_;
    }

    int enumerations() const {
        std::lock_guard lock(mutex_);
        return enumerations_;
    }

    struct SpacesCall {
        bool include_windows;
        daemon::KnownTitles titles;
    };
    std::vector<SpacesCall> spaces_calls() const {
        std::lock_guard lock(mutex_);
        return spaces_calls_;
    }

    std::chrono::nanoseconds enumeration_cost = 183250us;
    daemon::SpaceList spaces;
    daemon::SpaceWindows space_windows;

private:
    Maker maker_;
    mutable std::mutex mutex_;
    int enumerations_ = 0;
    std::vector<SpacesCall> spaces_calls_;
    std::vector<std::string> thread_names_;
};

// One running daemon; the destructor closes its channel and joins it.
class RunningDaemon {
public:
    explicit RunningDaemon(FakeSources& fake) {
        auto [sender, receiver] = daemon::request_channel();
        sender_.emplace(sender);
        cache_.emplace(sender, std::make_shared<state::PlatformState>(), daemon::AppList{},
                       daemon::ActivationDirectory{}, daemon::SpaceList{});
        thread_ = daemon::spawn(std::move(receiver), *cache_, fake.sources());
    }
    ~RunningDaemon() { stop(); }

    void stop() {
        if (!thread_.joinable()) return;
        cache_.reset();
        sender_.reset();
        thread_.join();
    }

    const daemon::DaemonCache& cache() const { return *cache_; }

    // Waits until the daemon has begun its `count`-th wait for a request,
    // that is, finished everything before it.
    void await_idle(std::uint64_t count) const {
        ASSERT_TRUE(sender_->wait_for_receiver_waits(count, kPatience)) << "daemon never reached wait " << count;
    }
    std::uint64_t waits() const { return sender_->receiver_waits(); }

    // Sends Activate and waits for the answer.
    activation::Result activate(const std::string& id) const {
        std::promise<activation::Result> reply;
        auto answer = reply.get_future();
        cache_->send(daemon::DaemonRequest{daemon::DaemonRequest::Activate{id, std::move(reply)}});
        return answer.get();
    }

private:
    std::optional<daemon::RequestSender> sender_;
    std::optional<daemon::DaemonCache> cache_;
    std::thread thread_;
};

// Lines of captured standard error that start with `prefix`.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace daemon_fixture
