#pragma once
// The observers over a small desktop of the stand-in: a daemon handle whose
// requests the test reads itself, the main queue the test drains, and the
// simulated clock, which only the test moves.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"
#include "platform_macos/daemon.hpp"
#include "platform_macos/focus_observer.hpp"
#include "platform_macos/state.hpp"

namespace observer_fixture {

using namespace platform_macos;
using namespace std::chrono_literals;

// Real-time cap of a wait for the window-event thread; never reached when it works.
inline constexpr auto kPatience = std::chrono::milliseconds(60000);

inline constexpr pid_t kEditor = 401;
inline constexpr pid_t kViewer = 412;
inline constexpr pid_t kHelper = 420;  // an accessory application: never observed

// The editor is in front with two windows on Space 1; the viewer has one
// window on Space 1 and one on Space 2.
inline constexpr const char* kScene = R"({
  "displays": [{"id": 1, "uuid": "D1", "frame": [0, 0, 1440, 900], "scale": 2, "main": true,
                "spaces": [{"id": 1, "type": 0, "front": 401}, {"id": 2, "type": 0}], "current": 1}],
  "apps": [
    {"pid": 401, "bundle_id": "com.example.editor", "name": "Editor", "focused_window": 101,
     "windows": [{"number": 101, "title": "Report - Editor", "spaces": [1]},
                 {"number": 102, "title": "Notes - Editor", "spaces": [1]}]},
    {"pid": 412, "bundle_id": "com.example.viewer", "name": "Viewer", "focused_window": 111,
     "windows": [{"number": 111, "title": "Photo", "spaces": [1]},
                 {"number": 112, "title": "Album", "spaces": [2]}]},
    {"pid": 420, "bundle_id": "com.example.helper", "name": "Helper", "policy": "accessory"}
  ],
  "stacking": [101, 102, 111, 112]
})";

// A request as the test compares it.
inline std::string describe(const daemon::DaemonRequest& request) {
    if (std::holds_alternative<daemon::DaemonRequest::Workspace>(request.value)) return "workspace";
    if (const auto* event = std::get_if<daemon::DaemonRequest::Event>(&request.value)) {
        return "event(" + event->labels + ") x" + std::to_string(event->coalesced);
    }
    return "activate";
}

// Keeps only the lines of `lines` that start with one of the prefixes.
inline std::vector<std::string> only(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        for (const auto& prefix : prefixes) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line);
                break;
            }
        }
    }
    return out;
}

class ObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        ASSERT_EQ(sim::load_scene_json(kScene), std::nullopt);
        // Only the test moves the clock, so event times are exact.
        sim::set_uniform_call_cost(0ns);
        platform = std::make_shared<state::PlatformState>();
        auto [sender, receiver] = daemon::request_channel();
        requests_.emplace(std::move(receiver));
        cache.emplace(sender, platform, daemon::AppList{}, daemon::ActivationDirectory{}, daemon::SpaceList{});
    }

    // Runs what the stand-in delivered on the main run loop.
    static void drain() { sim::test_host::drain_main_queue(); }

    // The requests the daemon would have received so far.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (;;) {
            auto received = requests_->recv_timeout(0ns);
            auto* request = std::get_if<daemon::DaemonRequest>(&received);
            if (!request) return out;
            out.push_back(describe(*request));
        }
    }

    std::optional<std::string> last_window_of(const std::string& app_id) {
        auto history = platform->histories.window_mru.lock();
        auto found = history->find(app_id);
        if (found == history->end()) return std::nullopt;
        return found->second;
    }

    std::vector<std::string> mru() { return *platform->histories.mru.lock(); }

    static std::int64_t live_observers() {
        auto stats = sim::object_stats();
        auto found = stats.live_by_kind.find("AXObserver");
        return found == stats.live_by_kind.end() ? 0 : found->second;
    }

    std::shared_ptr<state::PlatformState> platform;
    std::optional<daemon::DaemonCache> cache;

private:
    std::optional<daemon::RequestReceiver> requests_;
};

}  // namespace observer_fixture
