/*
 * Runs a background thread that keeps the lists of apps, windows and spaces fresh and carries out
 * activations. Other threads hold a DaemonCache, through which they send requests and read
 * finished snapshots, while the daemon thread replaces those snapshots through publish. Requests
 * are served one at a time, so an activation works on the thread's own latest snapshot and can't
 * overlap a refresh. The thread refreshes at start, on workspace and event requests and after a
 * quiet spell, and it ends when its receiver reports a disconnect.
 */
#include "platform_macos/daemon.hpp"

#include <optional>
#include <string_view>
#include <system_error>

#include "log_text.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/host/threads.hpp"
#include "macos_sys/objc.hpp"
#include "platform_macos/cgs_activation.hpp"
#include "platform_macos/cgs_remote_token.hpp"
#include "platform_macos/daemon_catch_up.hpp"
#include "platform_macos/enumerate_mru.hpp"

namespace platform_macos::daemon {

namespace {

using namespace std::chrono_literals;

// Without any request the daemon still refreshes this often.
constexpr auto kSafetyNet = 45s;

}  // namespace

// ---- DaemonCache

DaemonCache::DaemonCache(RequestSender requests, std::shared_ptr<state::PlatformState> platform, AppList apps,
                         ActivationDirectory directory, SpaceList spaces)
    : requests_(std::move(requests)),
      platform_(std::move(platform)),
      locks_{
          std::make_shared<SnapshotCell<AppList>>(
              "daemon cache", std::make_shared<const AppList>(std::move(apps))),
          std::make_shared<SnapshotCell<ActivationDirectory>>(
              "daemon cache directory",
              std::make_shared<const ActivationDirectory>(std::move(directory))),
          std::make_shared<SnapshotCell<SpaceList>>(
              "daemon cache spaces", std::make_shared<const SpaceList>(std::move(spaces))),
          std::make_shared<SnapshotCell<SpaceWindows>>("daemon cache space-windows",
                                                       std::make_shared<const SpaceWindows>()),
      },
      spaces_layer_(std::make_shared<std::atomic<bool>>(false)) {}

// The returned pointer keeps its list alive and unchanged for as long as the caller holds it, even
// if a newer one is published meanwhile.
std::shared_ptr<const AppList> DaemonCache::snapshot() const { return locks_.apps->load(); }

std::shared_ptr<const ActivationDirectory> DaemonCache::directory_snapshot() const {
    return locks_.directory->load();
}

std::shared_ptr<const SpaceList> DaemonCache::spaces_snapshot() const {
    return locks_.spaces->load();
}

std::shared_ptr<const SpaceWindows> DaemonCache::spaces_windows_snapshot() const {
    return locks_.space_windows->load();
}

// The result of sending is dropped, so the caller doesn't learn whether the request was accepted.
void DaemonCache::send(DaemonRequest request) const {
    (void)requests_.send(std::move(request));
}

// The flag is set before the request goes out, so the refresh it triggers already lists the
// windows of each space. Switching off sends nothing; the old space windows stay readable until
// the next publish clears them.
void DaemonCache::set_spaces_layer(bool on) const {
    spaces_layer_->store(on, std::memory_order_relaxed);
    if (on) send(DaemonRequest{DaemonRequest::Workspace{}});
}

bool DaemonCache::spaces_layer() const {
    return spaces_layer_->load(std::memory_order_relaxed);
}

// ---- Publish

void publish(const Locks& locks, bool spaces_layer, const enumerate::WindowSnapshot& snapshot,
             const Sources& sources) {
    // The cells are replaced one after another, not as a unit, so a reader may briefly see new
    // apps beside the previous directory or spaces.
    locks.apps->store(std::make_shared<const AppList>(snapshot.apps));
    locks.directory->store(
        std::make_shared<const ActivationDirectory>(snapshot.activation_directory()));

    // Titles the enumeration already found are passed to the space listing by window id. The map
    // stays empty while the layer is off.
    KnownTitles known_titles;
    if (spaces_layer) {
        for (const auto& app : snapshot.apps) {
            for (const auto& window : app.windows) known_titles[window.id] = window.title;
        }
    }
    // Apps and directory are already out at this point, so a slow space listing delays only the
    // two cells below.
    auto listed = sources.spaces(spaces_layer, known_titles);
    locks.spaces->store(std::make_shared<const SpaceList>(std::move(listed.spaces)));
    // With the layer off an empty map is stored, which also wipes what an earlier publish left
    // behind.
    locks.space_windows->store(std::make_shared<const SpaceWindows>(
        spaces_layer ? std::move(listed.space_windows) : SpaceWindows{}));
}

// Both lambdas hold their own shared pointer, so the platform state lives at least as long as the
// sources.
Sources production_sources(std::shared_ptr<state::PlatformState> platform) {
    return Sources{
        [platform] { return enumerate::enumerate_inner(*platform); },
        [platform](bool include_windows, const KnownTitles& known_titles) {
            return spaces_and_windows_snapshot(platform->space_kind_log, include_windows, known_titles,
                                               enumerate::space_listing_sources(*platform));
        },
    };
}

// ---- Activate

activation::Result serve_activate(state::PlatformState& platform, const enumerate::WindowSnapshot& snapshot,
                                  const std::string& id) {
    // Only the given snapshot is searched. An id that appeared after it was taken is reported as
    // unknown, with no new enumeration.
    auto found = snapshot.activation.find(id);
    if (found == snapshot.activation.end()) return error::PlatformError::unknown_target(id);

    // Finds the app that lists the window and notes the window as its last used one. An id that no
    // app lists is still activated, just not recorded, and the return leaves only the lambda.
    auto record_if_listed = [&] {
        for (const auto& app : snapshot.apps) {
            for (const auto& window : app.windows) {
                if (window.id == id) {
                    enumerate::record_last_window_for_app(platform.histories, app.id, window.id);
                    return;
                }
            }
        }
    };

    const auto& target = found->second;
    if (const auto* app = std::get_if<enumerate::ActivationTarget::App>(&target.value)) {
        return activation::activate_app(app->pid);
    }
    if (const auto* window = std::get_if<enumerate::ActivationTarget::Window>(&target.value)) {
        // Recording comes first, so the history counts the attempt even if the activation then
        // fails.
        record_if_listed();
        return activation::activate_window(window->pid, window->element.get());
    }
    // This get relies on the two checks above having ruled out the other kinds; a further kind
    // would need its own branch before it.
    const auto& off = std::get<enumerate::ActivationTarget::OffSpace>(target.value);
    record_if_listed();
    // A window on another space is stored as pid and window number without an element, so one is
    // looked up now. That can lead to a full id scan, and the daemon serves nothing else
    // meanwhile.
    if (auto element =
            cgs::window_by_remote_token(platform.window_cache, platform.candidate_ids, off.pid, off.window_number)) {
        return cgs::focus_window_across_spaces(platform.window_cache, platform.candidate_ids, off.pid, off.window_number,
                                               element->get());
    }
    // Without an element the window can't be focused by itself, so the whole app is brought
    // forward instead.
    return activation::activate_app(off.pid);
}

// ---- Thread

namespace {

// The fraction is padded on the left to its full width, then loses its trailing zeros. Whole 1
// with fraction 50000 and 6 digits becomes "050000", then "05", which gives "1.05" and the unit.
// The fraction must have no more than that many digits, or the padding length wraps around.
std::string format_fraction(std::uint64_t whole, std::uint64_t fraction, int digits,
                            std::string_view unit) {
    std::string out = std::to_string(whole);
    if (fraction != 0) {
        std::string frac = std::to_string(fraction);
        frac.insert(0, static_cast<std::size_t>(digits) - frac.size(), '0');
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    out += unit;
    return out;
}

struct DaemonThread {
    RequestReceiver receiver;
    Locks locks;
    std::shared_ptr<std::atomic<bool>> spaces_layer;
    std::shared_ptr<state::PlatformState> platform;
    Sources sources;
    std::uint64_t catch_up_counter = 0;

    // Follows workspace and safety-net refreshes, but not events or activations.
    void catch_up() {
        run_background_catch_up_tick(platform->catch_up_progress, platform->window_cache, platform->candidate_ids,
                                     catch_up_counter);
    }

    // The pool frees temporary objects after each enumeration; this thread runs no event loop that
    // would drain one for it.
    enumerate::WindowSnapshot enumerate_in_pool() {
        sys::AutoreleasePool pool;
        return sources.enumerate();
    }

    // Reads the flag anew each time, so a change made by another thread takes effect with the next
    // publish.
    void publish_latest(const enumerate::WindowSnapshot& snapshot) {
        publish(locks, spaces_layer->load(std::memory_order_relaxed), snapshot, sources);
    }

    // Returns the log form of how long enumerating and publishing took.
    std::string refresh(std::optional<enumerate::WindowSnapshot>& latest) {
        const auto start = sys::host::MonotonicClock::now();
        latest = enumerate_in_pool();
        publish_latest(*latest);
        auto took = sys::host::MonotonicClock::now() - start;
        if (took < std::chrono::nanoseconds::zero()) took = std::chrono::nanoseconds::zero();
        return format_duration(took);
    }

    void run() {
        std::optional<enumerate::WindowSnapshot> latest;
        // Taking a snapshot before the loop guarantees that latest is set when the first
        // activation dereferences it.
        latest.emplace(enumerate_in_pool());
        publish_latest(*latest);

        for (;;) {
            // The wait starts over after each request, activations included, so steady traffic
            // puts off the safety-net refresh.
            auto received = receiver.recv_timeout(kSafetyNet);
            if (std::holds_alternative<RequestReceiver::Disconnected>(received)) return;
            if (std::holds_alternative<RequestReceiver::TimedOut>(received)) {
                // The refresh runs while this text is being built, so the line appears once the
                // work is done.
                log_text::emit("korvel[refresh]: trigger=safety-net took=" + refresh(latest));
                catch_up();
                continue;
            }
            auto& request = std::get<DaemonRequest>(received);
            if (std::holds_alternative<DaemonRequest::Workspace>(request.value)) {
                log_text::emit("korvel[refresh]: trigger=workspace took=" + refresh(latest));
                catch_up();
            } else if (auto* event = std::get_if<DaemonRequest::Event>(&request.value)) {
                const std::string took = refresh(latest);
                log_text::emit("korvel[refresh]: trigger=event(" + event->labels +
                           ") coalesced=" + std::to_string(event->coalesced) + " took=" + took);
            } else {
                auto& activate = std::get<DaemonRequest::Activate>(request.value);
                auto result = serve_activate(*platform, *latest, activate.id);
                // Success and error both travel back through the promise to whoever waits for the
                // reply. No refresh follows here, so the snapshot stays as it was until the next
                // trigger.
                activate.reply.set_value(std::move(result));
            }
        }
    }
};

}  // namespace

// Picks the largest unit that gives at least 1: 1500000 ns becomes "1.5ms", 2000000000 ns becomes
// "2s" and 999 ns stays "999ns". Negative durations print as "0ns".
std::string format_duration(std::chrono::nanoseconds duration) {
    const auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
    if (ns >= 1'000'000'000) return format_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return format_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000) return format_fraction(ns / 1'000, ns % 1'000, 3, "\u00b5s");
    return std::to_string(ns) + "ns";
}

// The thread function shares ownership of the body, which therefore outlives this call and lasts
// until the thread is done with it. The caller must join or detach the returned thread, since
// destroying a joinable std::thread ends the program.
std::thread spawn(RequestReceiver receiver, const DaemonCache& cache, Sources sources) {
    auto body = std::make_shared<DaemonThread>(DaemonThread{std::move(receiver), cache.locks(), cache.spaces_layer_flag(),
                                                            cache.platform_state(), std::move(sources)});
    try {
        return sys::host::spawn_thread("korvel-daemon", [body] { body->run(); });
    } catch (const std::system_error&) {
        error::fatal("failed to spawn korvel daemon thread");
    }
}

// Once detached, the thread can't be joined; it stops by itself when the receiver reports a
// disconnect, or with the process.
void start(RequestReceiver receiver, const DaemonCache& cache) {
    spawn(std::move(receiver), cache, production_sources(cache.platform_state())).detach();
}

}  // namespace platform_macos::daemon
