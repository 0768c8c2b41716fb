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
#include "platform_macos/channel.hpp"
#include "platform_macos/daemon_spaces.hpp"
#include "platform_macos/enumerate.hpp"
#include "platform_macos/state.hpp"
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

// The daemon's unbounded request channel; one receiver, the daemon thread.
using RequestSender = channel::Sender<DaemonRequest>;
using RequestReceiver = channel::Receiver<DaemonRequest>;
inline std::pair<RequestSender, RequestReceiver> request_channel() { return channel::make_channel<DaemonRequest>(); }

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
    // Filled before the daemon starts: the platform state the first
    // enumeration used, its applications and directory, the Spaces, an empty
    // per-Space map, the layer off.
    DaemonCache(RequestSender requests, std::shared_ptr<state::PlatformState> platform, AppList apps,
                ActivationDirectory directory, SpaceList spaces);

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
    // The caches and histories the daemon enumerates with; the observers and
    // the worker record into its histories.
    const std::shared_ptr<state::PlatformState>& platform_state() const { return platform_; }

private:
    RequestSender requests_;
    std::shared_ptr<state::PlatformState> platform_;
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
// The real enumeration and Space listing over `platform`, which they keep alive.
Sources production_sources(std::shared_ptr<state::PlatformState> platform);

// Publishes an enumeration: apps, directory, Spaces, per-Space windows, each
// under its own lock, one after another.
void publish(const Locks& locks, bool spaces_layer, const enumerate::WindowSnapshot& snapshot,
             const Sources& sources);

// Serves one Activate from the latest enumeration.
activation::Result serve_activate(state::PlatformState& platform, const enumerate::WindowSnapshot& snapshot,
                                  const std::string& id);

// Starts "korvel-daemon", detached, for the handle `cache` (the thread keeps
// its snapshots and platform state, not its sender); failing to start it is fatal.
void start(RequestReceiver receiver, const DaemonCache& cache);
// The same thread, joinable, with the given sources; it ends once every
// sender is gone.
std::thread spawn(RequestReceiver receiver, const DaemonCache& cache, Sources sources);

// Log form of a duration: the largest unit of s, ms, µs, ns in which it is at
// least 1, trailing zeros dropped (183.25ms).
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace platform_macos::daemon
