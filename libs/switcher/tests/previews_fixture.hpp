#pragma once
// Previews over the stand-in: the worker with the real preview decision and
// icon fetcher, tab visuals that tests fill by hand, and waits for the
// messages of the capture threads.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "switcher/platform_previews.hpp"
#include "worker_fixture.hpp"

namespace previews_fixture {

using namespace worker_fixture;
using switcher::platform::IconThreadSpawner;
using switcher::platform::TabThumbnails;
using switcher::platform::ThumbKey;
using switcher_core::image_ref::ImageRef;

// Real time a test waits for a capture thread's message before failing.
inline constexpr auto patience = std::chrono::seconds(20);

// The next message on `receiver`, waiting up to `patience` of real time: the
// capture threads are real threads, while the worker's clock is the
// stand-in's, which nobody moves here.
inline std::optional<WorkerMessage> next_message(WorkerReceiver& receiver) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        auto got = receiver.recv_timeout(std::chrono::nanoseconds::zero());
        if (auto* message = std::get_if<WorkerMessage>(&got)) return std::move(*message);
        if (std::holds_alternative<WorkerReceiver::Disconnected>(got)) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::yield();
    }
}

// Width and height from a PNG's header; none for other bytes.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const ImageRef& image) {
    const auto* bytes = image.as_bytes();
    if (bytes == nullptr || (*bytes)->size() < 24) return std::nullopt;
    const auto& b = **bytes;
    auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
               static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
    };
    return std::make_pair(be32(16), be32(20));
}

// Tab visuals filled by the test: thumbnails by tab entry id, keys by window
// entry id; records what the captures stored.
struct FakeTabs {
    std::mutex mutex;
    std::map<std::string, ImageRef> thumbnails;
    std::map<std::string, ThumbKey> keys;
    std::vector<std::pair<ThumbKey, ImageRef>> stored;

    std::shared_ptr<const TabThumbnails> hooks(const std::shared_ptr<FakeTabs>& self) {
        return std::make_shared<const TabThumbnails>(TabThumbnails{
            [self](const std::string& id) -> std::optional<ImageRef> {
                std::lock_guard lock(self->mutex);
                auto found = self->thumbnails.find(id);
                if (found == self->thumbnails.end()) return std::nullopt;
                return found->second;
            },
            [self](const std::string& window, sys::host::Instant) -> std::optional<ThumbKey> {
                std::lock_guard lock(self->mutex);
                auto found = self->keys.find(window);
                if (found == self->keys.end()) return std::nullopt;
                return found->second;
            },
            [self](ThumbKey key, ImageRef image) {
                std::lock_guard lock(self->mutex);
                self->stored.emplace_back(std::move(key), std::move(image));
            },
        });
    }
};

// The worker harness with the program's previews (and, on request, icons).
class PreviewHarness {
public:
    // With real icon captures, their threads started by `start_icon_thread`.
    explicit PreviewHarness(Options options = preview_on(), bool real_icons = false,
                            IconThreadSpawner::Starter start_icon_thread = IconThreadSpawner::start_detached_thread)
        : h(std::move(options)) {
        auto tab_hooks = tabs->hooks(tabs);
        h.context->services.resolve_preview = [tab_hooks](const SwitcherState& state, bool on,
                                                          PreviewSession& previews, const WorkerSender& sender,
                                                          std::uint64_t generation) {
            return switcher::platform::resolve_preview(state, on, previews, sender, generation, tab_hooks);
        };
        if (real_icons) {
            auto spawner = std::make_shared<IconThreadSpawner>(std::move(start_icon_thread));
            h.context->services.fetch_missing_icons = [tab_hooks, spawner](std::vector<std::string> missing,
                                                                           IconsInFlight& in_flight,
                                                                           const WorkerSender& sender,
                                                                           std::uint64_t generation) {
                switcher::platform::fetch_missing_icons(std::move(missing), in_flight, sender, generation, tab_hooks,
                                                        *spawner);
            };
        }
    }

    // No capture thread outlives the test: what the session still waits for is served.
    ~PreviewHarness() {
        for (int i = 0; i < 16 && waiting(); ++i) serve_next();
    }
    PreviewHarness(const PreviewHarness&) = delete;
    PreviewHarness& operator=(const PreviewHarness&) = delete;

    bool waiting() {
        const PreviewSession& p = previews();
        return p.capture_in_flight || p.space_capture_in_flight || !h.worker().icons_in_flight().empty();
    }

    static Options preview_on() {
        Options o;
        o.show_preview_popover = true;
        return o;
    }

    // Waits for the next message of a capture thread and hands it to the
    // worker; returns it (as it was before the worker took it).
    WorkerMessage serve_next() {
        std::optional<WorkerMessage> message = next_message(h.receiver());
        if (!message) {
            ADD_FAILURE() << "no message from a capture thread";
            return WorkerMessage{};
        }
        WorkerMessage copy = *message;
        h.worker().handle(std::move(*message));
        return copy;
    }

    const PreviewSession& previews() { return h.worker().preview_session(); }
    std::string preview_status() const { return h.shell->last_state()["preview"]["status"]; }

    Harness h;
    std::shared_ptr<FakeTabs> tabs = std::make_shared<FakeTabs>();
};

}  // namespace previews_fixture
