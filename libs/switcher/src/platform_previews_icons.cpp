// Icon captures for the windows a snapshot shows without an icon: the worker
// marks the ids in flight and hands them over; the spawner's thread starts
// one capture thread per id.

#include <system_error>
#include <utility>

#include "applog/log.hpp"
#include "macos_sys/host/threads.hpp"
#include "switcher/platform_previews.hpp"

namespace switcher::platform {

bool IconThreadSpawner::start_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

IconThreadSpawner::IconThreadSpawner(Starter start_icon_thread) : start_icon_thread_(std::move(start_icon_thread)) {}

IconThreadSpawner::~IconThreadSpawner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void IconThreadSpawner::start(std::vector<std::string> ids, const worker::WorkerSender& sender,
                              std::uint64_t generation, std::shared_ptr<const TabThumbnails> tabs) {
    if (ids.empty()) return;
    Batch batch{std::move(ids), sender, generation, std::move(tabs)};
    {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = sys::host::spawn_thread("korvel-icon-spawner", [this] { run(); });
            } catch (const std::system_error&) {
                // No spawner: the caller starts the threads itself, as slow
                // as that is, rather than leave the icons missing.
                lock.unlock();
                start_threads(std::move(batch));
                return;
            }
        }
        batches_.push_back(std::move(batch));
    }
    wake_.notify_one();
}

void IconThreadSpawner::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !batches_.empty(); });
        if (stopping_) return;
        Batch batch = std::move(batches_.front());
        batches_.pop_front();
        lock.unlock();
        start_threads(std::move(batch));
        lock.lock();
    }
}

void IconThreadSpawner::start_threads(Batch batch) const {
    for (std::string& id : batch.ids) {
        const bool started = start_icon_thread_([sender = batch.sender, generation = batch.generation, id,
                                                 tabs = batch.tabs] {
            std::optional<ImageRef> image = capture_icon(id, *tabs);
            if (!image) return;
            // A worker that has ended takes no message; nothing to do then.
            (void)sender.send(worker::IconCaptured{generation, id, std::move(*image)});
        });
        if (!started) {
            applog::log_line("korvel[icon]: could not start the capture thread for id=" + id);
            (void)batch.sender.send(worker::IconThreadNotStarted{batch.generation, std::move(id)});
        }
    }
}

void fetch_missing_icons(std::vector<std::string> missing, worker::IconsInFlight& in_flight,
                         const worker::WorkerSender& sender, std::uint64_t generation,
                         const std::shared_ptr<const TabThumbnails>& tabs, IconThreadSpawner& spawner) {
    std::vector<std::string> fresh;
    fresh.reserve(missing.size());
    for (std::string& id : missing) {
        if (in_flight.insert(id).second) fresh.push_back(std::move(id));
    }
    spawner.start(std::move(fresh), sender, generation, tabs);
}

}  // namespace switcher::platform
