#pragma once
// Browser tab listings for the switch worker. Listing the tabs of every
// running browser takes an AppleScript run per browser and can take seconds,
// so it never runs on the worker's thread: the most recent listing is kept
// for a short while, and a new one is listed on a thread of its own, at most
// one at a time and never two starts within half a second. A finished
// listing reaches the worker as BrowserTabsReady.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "macos_sys/host/clock.hpp"
#include "switcher/worker.hpp"
#include "switcher/worker_messages.hpp"
#include "switcher_core/tabs.hpp"

namespace switcher::browser_tabs {

using switcher_core::tabs::BrowserTab;
using switcher_core::tabs::TabListing;
using worker::AgedListing;

// A listing is reused while it is younger than this.
inline constexpr std::chrono::seconds listing_lifetime{10};
// Two listing starts are at least this far apart.
inline constexpr std::chrono::milliseconds start_interval{500};

// The tabs of all running browsers.
using Lister = std::function<std::vector<BrowserTab>()>;
// Hands a listing to whoever asked, under a session generation.
using Delivery = std::function<void(std::uint64_t generation, TabListing listing)>;
using Clock = std::function<sys::host::Instant()>;
// Runs `body` on a new thread; throws std::system_error when no thread starts.
using ThreadStarter = std::function<void(std::function<void()> body)>;

// The host's monotonic clock.
Clock monotonic_clock();
// An unnamed detached thread.
ThreadStarter detached_thread();

// The listing cache and the request state, each behind its own lock; the two
// are never held together. The program has one (`global`); tests make their
// own with a clock and thread starter of their choosing.
class ListingRequests {
public:
    explicit ListingRequests(Clock clock = monotonic_clock(), ThreadStarter start_thread = detached_thread());

    // The cached listing and its age, while it is younger than the lifetime.
    std::optional<AgedListing> cached_with_age() const;

    // Delivers a fresh cached listing at once; otherwise starts a listing
    // thread unless one runs or the last start was too recent. A running
    // listing reports under the highest generation asked for meanwhile.
    void request(Lister lister, Delivery delivery, std::uint64_t generation) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

ListingRequests& global();

// The program's cache.
std::optional<AgedListing> cached_with_age();
// Requests with the platform's listing; the listing arrives through `sender`
// as BrowserTabsReady (a failed send is ignored). Without `requests`, the
// program's.
void request_browser_tabs(const ListingRequests& requests, const worker::WorkerSender& sender,
                          std::uint64_t generation);
void request_browser_tabs(const worker::WorkerSender& sender, std::uint64_t generation);

}  // namespace switcher::browser_tabs
