#pragma once
// Favicon downloads in the background and the worker's entry to the tab
// visuals. Each download is a task of its own that nobody waits for; it
// stores its result in the favicon cache and takes its address out of the
// downloads under way however it ends. Downloads that finish close together
// are announced to the worker by one TabVisualsReady.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform_macos/extension_bridge.hpp"
#include "switcher/tab_visuals.hpp"
#include "switcher/worker_messages.hpp"

namespace switcher::tab_visuals {

// Downloads finishing within this time of the first are announced together.
inline constexpr std::chrono::milliseconds ready_coalescing{120};

class FaviconDownloads {
public:
    using Download = std::function<std::optional<ImageRef>(const std::string& url)>;
    // Runs `body` on a new thread; throws std::system_error when none starts.
    using ThreadStarter = std::function<void(std::function<void()> body)>;
    using Sleep = std::function<void(std::chrono::nanoseconds)>;
    using Clock = std::function<Instant()>;

    struct Options {
        std::shared_ptr<SharedVisuals> visuals;
        Download download;
        ThreadStarter start_task;
        Sleep sleep;
        Clock clock;
    };
    // The program's: its tab visuals and HTTP client, a thread
    // "korvel-favicon" per download, the host's clock.
    static Options program_options();

    explicit FaviconDownloads(Options options);

    // Starts one task per address: it downloads, stores the result (none for
    // a failure) and then runs `completion`. An address whose task cannot
    // start leaves the downloads under way at once.
    void spawn_fetches(const std::vector<std::string>& urls, std::function<void()> completion) const;

    // A completion that sends one TabVisualsReady per burst, 120 ms after its
    // first download ended. It carries the newest session generation that
    // applied tab visuals (never older than `generation`), so that the
    // current session hears of downloads that finish in a burst with an
    // older session's.
    std::function<void()> announcer(worker::WorkerSender sender, std::uint64_t generation) const;

    // Notes a session generation that applied tab visuals.
    void note_generation(std::uint64_t generation) const;

    const std::shared_ptr<SharedVisuals>& visuals() const;
    Instant now() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The program's downloads.
const FaviconDownloads& program_downloads();

// The tab leaves of the browser windows among `apps` with their thumbnails
// and favicons, from the listing and the extension's recent reports; starts
// the downloads the apply asks for, announced through `sender`.
TabMap assign_tabs_with_visuals(const FaviconDownloads& downloads, const std::vector<RawApp>& apps,
                                const TabListing& listing, std::chrono::nanoseconds age,
                                const std::shared_ptr<platform_macos::extension_bridge::SharedState>& bridge,
                                const worker::WorkerSender& sender, std::uint64_t generation);

}  // namespace switcher::tab_visuals
