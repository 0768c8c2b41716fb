#pragma once
// The refresh daemon: after start-up the only thread that enumerates. It
// publishes four shared immutable snapshots into DaemonCache, serves
// activation requests from its latest enumeration and, between refreshes,
// scans for the windows of other Spaces.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform_macos/activation.hpp"
#include "platform_macos/enumerate.hpp"
#include "platform_macos/spaces.hpp"
#include "platform_macos/sync.hpp"
#include "switcher_core/raw.hpp"

namespace platform_macos::daemon {

using switcher_core::raw::RawApp;
using enumerate::ActivationDirectory;
using enumerate::ActivationInfo;
using cgs::KnownTitles;

// ---- Requests

struct DaemonRequest {
    // Activate the target of an entry id from the latest enumeration; the
    // answer goes back on the one-shot reply (a dropped future just discards it).
    struct Activate {
        std::string id;
        std::promise<activation::Result> reply;
    };
    // Something changed in the workspace: refresh, then one catch-up step.
    struct Workspace {};
    // Coalesced accessibility window events: refresh only.
    struct Event {
        std::string labels;
        std::uint32_t coalesced = 0;
    };

    std::variant<Activate, Workspace, Event> value;
};

namespace detail {
struct ChannelState;
struct SenderLife;
}  // namespace detail

// Sending half of the daemon's unbounded request channel. Copies share one
// sender; the channel counts as closed once every copy is gone.
class RequestSender {
public:
    // False when the daemon no longer receives.
    bool send(DaemonRequest request) const;

    // How many waits the receiver has begun; lets a test move the clock only
    // once the daemon has fixed its deadline.
    std::uint64_t receiver_waits() const;
    // Blocks until receiver_waits() reaches `count` or `real_timeout` passes.
    bool wait_for_receiver_waits(std::uint64_t count, std::chrono::milliseconds real_timeout) const;

private:
    friend std::pair<RequestSender, class RequestReceiver> request_channel();
    explicit RequestSender(std::shared_ptr<detail::ChannelState> state);
    std::shared_ptr<detail::SenderLife> life_;
};

// Receiving half; one consumer.
class RequestReceiver {
public:
    struct TimedOut {};
    struct Disconnected {};
    using Received = std::variant<DaemonRequest, TimedOut, Disconnected>;

    RequestReceiver(RequestReceiver&&) noexcept = default;
    RequestReceiver& operator=(RequestReceiver&&) = delete;
    ~RequestReceiver();

    // Next request in arrival order; TimedOut once `timeout` has passed on
    // the seam's monotonic clock since the wait began; Disconnected when no
    // sender is left.
    Received recv_timeout(std::chrono::nanoseconds timeout);

private:
    friend std::pair<RequestSender, RequestReceiver> request_channel();
    explicit RequestReceiver(std::shared_ptr<detail::ChannelState> state);
    std::shared_ptr<detail::ChannelState> state_;
};

std::pair<RequestSender, RequestReceiver> request_channel();

// ---- Published snapshots

using AppList = std::vector<RawApp>;
using SpaceList = std::vector<cgs::SpaceInfo>;
using SpaceWindows = cgs::SpaceWindowsMap;

// A named reader-writer lock around a shared immutable value. Publishing
// swaps the pointer; a reader's copy stays valid for as long as it keeps it.
template <class T>
class SnapshotCell {
public:
    SnapshotCell(const char* lock_name, std::shared_ptr<const T> initial)
        : lock_(lock_name, std::move(initial)) {}

    std::shared_ptr<const T> load() const { return *lock_.read(); }

    void store(std::shared_ptr<const T> next) {
        {
            auto guard = lock_.write();
            guard->swap(next);
        }
        // The previous value (now in `next`) is released outside the lock.
    }

private:
    mutable sync::RwLock<std::shared_ptr<const T>> lock_;
};

// The four published snapshots, each under its own lock.
struct Locks {
    std::shared_ptr<SnapshotCell<AppList>> apps;
    std::shared_ptr<SnapshotCell<ActivationDirectory>> directory;
    std::shared_ptr<SnapshotCell<SpaceList>> spaces;
    std::shared_ptr<SnapshotCell<SpaceWindows>> space_windows;
};

// The shared handle of the daemon; copies share everything.
class DaemonCache {
public:
    // Filled before the daemon starts: the first enumeration's applications
    // and directory, the Spaces, an empty per-Space map, the layer off.
    DaemonCache(RequestSender requests, AppList apps, ActivationDirectory directory,
                SpaceList spaces);

    std::shared_ptr<const AppList> snapshot() const;
    std::shared_ptr<const ActivationDirectory> directory_snapshot() const;
    std::shared_ptr<const SpaceList> spaces_snapshot() const;
    std::shared_ptr<const SpaceWindows> spaces_windows_snapshot() const;

    // A send to a daemon that no longer runs is ignored.
    void send(DaemonRequest request) const;
    // Stores the setting; turning it on asks for a refresh so the per-Space
    // map is filled at once.
    void set_spaces_layer(bool on) const;
    bool spaces_layer() const;

    const Locks& locks() const { return locks_; }
    const std::shared_ptr<std::atomic<bool>>& spaces_layer_flag() const { return spaces_layer_; }

private:
    RequestSender requests_;
    Locks locks_;
    std::shared_ptr<std::atomic<bool>> spaces_layer_;
};

// ---- The daemon thread

// What one refresh calls; production uses the real enumeration and Space
// listing, tests may hand in their own.
struct Sources {
    std::function<enumerate::WindowSnapshot()> enumerate;
    std::function<SpacesAndWindows(bool include_windows, const KnownTitles& known_titles)> spaces;
};
Sources production_sources();

// Publishes an enumeration: apps, directory, Spaces, per-Space windows, each
// under its own lock, one after another.
void publish(const Locks& locks, bool spaces_layer, const enumerate::WindowSnapshot& snapshot,
             const Sources& sources);

// Serves one Activate from the latest enumeration.
activation::Result serve_activate(const enumerate::WindowSnapshot& snapshot, const std::string& id);

// Starts "korvel-daemon", detached; failing to start it is fatal.
void start(RequestReceiver receiver, Locks locks, std::shared_ptr<std::atomic<bool>> spaces_layer,
           Sources sources = production_sources());
// The same thread, joinable; it ends once every sender is gone.
std::thread spawn(RequestReceiver receiver, Locks locks, std::shared_ptr<std::atomic<bool>> spaces_layer,
                  Sources sources = production_sources());

// One step of the background scan for windows on other Spaces.
void run_background_catch_up_tick(std::uint64_t& counter);

// Catch-up progress of a process: the next element id its scan starts at.
std::uint64_t catch_up_progress(std::int32_t pid);
void set_catch_up_progress(std::int32_t pid, std::uint64_t next_id);
// Forgets all progress; tests start from a known state with it.
void clear_catch_up_progress();

// Log form of a duration: the largest unit of s, ms, µs, ns in which it is at
// least 1, trailing zeros dropped (183.25ms).
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace platform_macos::daemon
