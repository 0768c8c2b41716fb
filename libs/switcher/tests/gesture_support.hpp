#pragma once
// Recorders for the gesture and permission tests: the commands the tap sends
// and the log lines written, with the thread each came from.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sys/host/threads.hpp"
#include "switcher/platform_gesture.hpp"

namespace switcher::testing {

using platform::SwitcherCommand;

// The worker's channel with nobody serving it: what the tap sent, in order.
struct CommandRecorder {
    std::pair<worker::WorkerSender, worker::WorkerReceiver> channel = worker::worker_channel();

    platform::CommandSink sink() { return platform::send_to(channel.first); }
    // What arrived so far.
    std::vector<SwitcherCommand> take() {
        std::vector<SwitcherCommand> out;
        for (;;) {
            auto received = channel.second.recv_timeout(std::chrono::nanoseconds::zero());
            auto* message = std::get_if<worker::WorkerMessage>(&received);
            if (message == nullptr) return out;
            out.push_back(std::get<SwitcherCommand>(*message));
        }
    }
};

struct LogRecorder {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> threads;

    platform::LogLine sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
            threads.push_back(sys::host::current_thread_name());
        };
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        threads.clear();
        return std::exchange(lines, {});
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
    // The lines so far, kept.
    std::vector<std::string> lines_so_far() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// A command as the tap sends it.
inline SwitcherCommand cmd(worker::CommandKind kind) {
    SwitcherCommand c = SwitcherCommand::of(kind);
    c.from_tap = true;
    return c;
}

inline SwitcherCommand cmd_lane(worker::CommandKind kind, switcher_core::lane::LaneTarget lane) {
    SwitcherCommand c = cmd(kind);
    c.lane = lane;
    return c;
}

// Waits in real time for what another thread does on its own; bounded so that
// a fault fails the test instead of hanging it.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Whether each posted key event was swallowed by a tap, in order; clears the record.
inline std::vector<bool> swallowed() {
    std::vector<bool> out;
    for (const auto& d : sim::key_deliveries()) out.push_back(d.swallowed);
    sim::clear_key_deliveries();
    return out;
}

}  // namespace switcher::testing
