#include "switcher/browser_tabs.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform_macos/browser_tabs.hpp"
#include "platform_macos/sync.hpp"

namespace switcher::browser_tabs {

using sys::host::Instant;
using switcher_core::tabs::BrowserWindowTabs;

struct ListingRequests::Shared {
    struct Cached {
        Instant stored_at;
        TabListing listing;
    };
    struct RequestState {
        std::optional<Instant> last_start;
        std::uint64_t max_generation = 0;
        bool in_flight = false;
    };

    Clock clock;
    ThreadStarter start_thread;
    platform_macos::sync::Mutex<std::optional<Cached>> cache{"tab-list cache"};
    platform_macos::sync::Mutex<RequestState> state{"tab-list request"};

    // The cached listing with its age when it is still fresh; a listing
    // stored after `now` counts as just stored.
    std::optional<AgedListing> fresh(Instant now) {
        auto guard = cache.lock_checked();
        if (!guard || !**guard) return std::nullopt;
        const Cached& cached = ***guard;
        const auto age = std::max(now - cached.stored_at, Instant::duration::zero());
        if (age >= listing_lifetime) return std::nullopt;
        return AgedListing{cached.listing, age};
    }

    void list(const Lister& lister, const Delivery& delivery, std::uint64_t generation) {
        std::vector<BrowserWindowTabs> windows;
        try {
            windows = switcher_core::tabs::group_tab_windows(lister());
        } catch (...) {
            // An unexpected failure still ends the listing, with no tabs.
            windows.clear();
        }
        TabListing listing = std::make_shared<const std::vector<BrowserWindowTabs>>(std::move(windows));
        const Instant now = clock();
        if (auto guard = cache.lock_checked()) **guard = Cached{now, listing};
        std::uint64_t report = generation;
        if (auto guard = state.lock_checked()) {
            (*guard)->in_flight = false;
            report = (*guard)->max_generation;
        }
        try {
            delivery(report, std::move(listing));
        } catch (...) {
            // The one who asked has gone; nothing waits for this listing.
        }
    }
};

Clock monotonic_clock() {
    return [] { return sys::host::MonotonicClock::now(); };
}

ThreadStarter detached_thread() {
    return [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

ListingRequests::ListingRequests(Clock clock, ThreadStarter start_thread) : shared_(std::make_shared<Shared>()) {
    shared_->clock = std::move(clock);
    shared_->start_thread = std::move(start_thread);
}

std::optional<AgedListing> ListingRequests::cached_with_age() const {
    return shared_->fresh(shared_->clock());
}

void ListingRequests::request(Lister lister, Delivery delivery, std::uint64_t generation) const {
    Shared& s = *shared_;
    if (std::optional<AgedListing> cached = s.fresh(s.clock())) {
        delivery(generation, std::move(cached->listing));
        return;
    }

    bool start = false;
    bool running = false;
    std::optional<Instant> previous_start;
    const Instant now = s.clock();
    {
        auto guard = s.state.lock_checked();
        if (!guard) return;
        auto& state = **guard;
        state.max_generation = std::max(state.max_generation, generation);
        running = state.in_flight;
        // A last start that lies after now counts as too recent.
        start = !running && (!state.last_start || (now >= *state.last_start && now - *state.last_start >= start_interval));
        if (start) {
            previous_start = state.last_start;
            state.in_flight = true;
            state.last_start = now;
        }
    }

    if (start) {
        try {
            s.start_thread([shared = shared_, lister = std::move(lister), delivery = std::move(delivery), generation] {
                shared->list(lister, delivery, generation);
            });
        } catch (...) {
            // No thread: undo the start, so that a later request can list.
            if (auto guard = s.state.lock_checked()) {
                (*guard)->in_flight = false;
                (*guard)->last_start = previous_start;
            }
        }
        return;
    }
    if (running) return;  // the running listing reports under the highest generation
    // Too soon after the last start. That listing has ended, so it may have
    // stored its result after the cache was looked at above and reported to
    // an older generation: answer from the cache then, or this session would
    // never get tabs.
    if (std::optional<AgedListing> cached = s.fresh(s.clock())) delivery(generation, std::move(cached->listing));
}

ListingRequests& global() {
    static auto* requests = new ListingRequests();
    return *requests;
}

std::optional<AgedListing> cached_with_age() { return global().cached_with_age(); }

void request_browser_tabs(const ListingRequests& requests, const worker::WorkerSender& sender,
                          std::uint64_t generation) {
    requests.request([] { return platform_macos::browser_tabs::list_tabs(); },
                     [sender](std::uint64_t g, TabListing listing) {
                         sender.send(worker::BrowserTabsReady{g, std::move(listing)});
                     },
                     generation);
}

void request_browser_tabs(const worker::WorkerSender& sender, std::uint64_t generation) {
    request_browser_tabs(global(), sender, generation);
}

}  // namespace switcher::browser_tabs
