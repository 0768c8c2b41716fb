/*
 * Fetches favicons on background threads and tells the worker when new ones are stored.
 * assign_tabs_with_visuals applies a tab listing to the shared visuals and starts one task for
 * each address that still needs an image. A task downloads, records the outcome under the visuals'
 * lock, then runs its completion, which announcer builds to merge a burst into one
 * TabVisualsReady. Tasks share the State, so they may outlive the object that started them.
 */
#include "switcher/tab_visuals_favicons.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "macos_sys/host/threads.hpp"
#include "switcher/tab_visuals_http.hpp"

namespace switcher::tab_visuals {

struct FaviconDownloads::State {
    Options options;
    // Set while a TabVisualsReady is pending.
    std::atomic<bool> announcing{false};
    // Highest generation noted so far; note_generation only raises it.
    std::atomic<std::uint64_t> newest_generation{0};

    // Both changes happen under one lock, so nobody holding it finds the address neither under way
    // nor stored. A failed download is stored too, as an entry with a time and no image.
    void finish(const std::string& url, std::optional<ImageRef> image) {
        auto guard = options.visuals->lock_checked();
        if (!guard) return;
        (*guard)->in_flight.erase(url);
        (*guard)->favicons.insert(url, FaviconEntry{std::move(image), options.clock()});
    }
};

FaviconDownloads::Options FaviconDownloads::program_options() {
    Options o;
    o.visuals = global();
    o.download = [](const std::string& url) { return download(url); };
    o.start_task = [](std::function<void()> body) { sys::host::spawn_thread("korvel-favicon", std::move(body)).detach(); };
    o.sleep = [](std::chrono::nanoseconds d) { sys::host::sleep_for(d); };
    o.clock = [] { return sys::host::MonotonicClock::now(); };
    return o;
}

FaviconDownloads::FaviconDownloads(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
}

// Each task gets its own copy of the completion, so three addresses mean three calls.
void FaviconDownloads::spawn_fetches(const std::vector<std::string>& urls, std::function<void()> completion) const {
    for (const std::string& url : urls) {
        auto task = [state = state_, url, completion] {
            std::optional<ImageRef> image;
            try {
                image = state->options.download(url);
            } catch (...) {
                image.reset();
            }
            try {
                state->finish(url, std::move(image));
            } catch (...) {
                // Out of memory storing it: the address must still leave the downloads under way.
                if (auto guard = state->options.visuals->lock_checked()) (*guard)->in_flight.erase(url);
            }
            // Runs after the result is stored, and after failed downloads as well.
            try {
                if (completion) completion();
            } catch (...) {
                // The worker has gone; nobody is left to tell.
            }
        };
        try {
            state_->options.start_task(std::move(task));
        } catch (...) {
            // The task will never run, so its address is taken off the list here; otherwise it
            // would count as under way for good.
            if (auto guard = state_->options.visuals->lock_checked()) (*guard)->in_flight.erase(url);
        }
    }
}

std::function<void()> FaviconDownloads::announcer(worker::WorkerSender sender, std::uint64_t generation) const {
    return [state = state_, sender = std::move(sender), generation] {
        if (state->announcing.exchange(true)) return;
        state->options.sleep(ready_coalescing);
        // Cleared before sending: a favicon stored later then gets its own message. Cleared after,
        // a completion falling in between would go unannounced.
        state->announcing.store(false);
        // A download begun for generation 4 may end after 6 was noted; the message then carries 6.
        const std::uint64_t newest = std::max(generation, state->newest_generation.load());
        sender.send(worker::TabVisualsReady{newest});
    };
}

void FaviconDownloads::note_generation(std::uint64_t generation) const {
    std::uint64_t seen = state_->newest_generation.load();
    // A failed exchange reloads `seen`, so the loop ends once the stored value is at least
    // `generation`.
    while (seen < generation && !state_->newest_generation.compare_exchange_weak(seen, generation)) {
    }
}

const std::shared_ptr<SharedVisuals>& FaviconDownloads::visuals() const { return state_->options.visuals; }

Instant FaviconDownloads::now() const { return state_->options.clock(); }

const FaviconDownloads& program_downloads() {
    static const auto* downloads = new FaviconDownloads(FaviconDownloads::program_options());
    return *downloads;
}

TabMap assign_tabs_with_visuals(const FaviconDownloads& downloads, const std::vector<RawApp>& apps,
                                const TabListing& listing, std::chrono::nanoseconds age,
                                const std::shared_ptr<platform_macos::extension_bridge::SharedState>& bridge,
                                const worker::WorkerSender& sender, std::uint64_t generation) {
    // The bridge's lock is let go before the tab visuals' is taken.
    const std::vector<ReportedWindow> reported = bridge ? recent_windows(*bridge) : std::vector<ReportedWindow>{};
    Applied applied = apply(*downloads.visuals(), apps, listing, reported, age, downloads.now());
    // Noted even with nothing to fetch, as earlier downloads still running will announce with it.
    downloads.note_generation(generation);
    if (!applied.downloads.empty()) downloads.spawn_fetches(applied.downloads, downloads.announcer(sender, generation));
    return std::move(applied.tabs);
}

}  // namespace switcher::tab_visuals
