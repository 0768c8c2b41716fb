#pragma once
// Previews and icons: what the preview panel of a session shows, and the
// short-lived threads that capture window previews, Space miniatures and the
// thumbnails that stand in for missing window icons. The worker decides and
// never captures: a capture runs on its own thread and reports back as a
// message (PreviewCaptured, SpacePreviewReady, IconCaptured).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "macos_sys/host/clock.hpp"
#include "platform_macos/image.hpp"
#include "switcher/dto.hpp"
#include "switcher/worker_messages.hpp"
#include "switcher_core/image_ref.hpp"
#include "switcher_core/state.hpp"
#include "switcher_core/thumbnail_store.hpp"

namespace switcher::platform {

using switcher_core::image_ref::ImageRef;
using switcher_core::thumbnail_store::ThumbKey;

// Longer side of a window capture kept as a browser tab's thumbnail.
inline constexpr std::uint32_t tab_thumbnail_side = 320;

// What previews and icons use of the tab visuals. Each call takes the tab
// visuals' lock itself and never holds it across a capture.
struct TabThumbnails {
    // The stored thumbnail of a tab entry; none for another id or when none is known.
    std::function<std::optional<ImageRef>(const std::string& entry_id)> thumbnail_for_tab;
    // The tab a capture of this window (its entry id) that finished at
    // `finished` shows; none when the capture stands for no tab.
    std::function<std::optional<ThumbKey>(const std::string& window_entry_id, sys::host::Instant finished)>
        capture_key;
    // Stores a tab thumbnail.
    std::function<void(ThumbKey key, ImageRef image)> insert;
};

// Tab visuals that know no tab: no thumbnail, no key, nothing stored.
std::shared_ptr<const TabThumbnails> no_tab_thumbnails();

// The group whose whole Space the preview shows: the current row's selected
// entry when it is a Space entry or a group of windows that share a Space.
const switcher_core::entry::Entry* selected_space_group(const switcher_core::state::SwitcherState& state);

// The window an entry id previews, or the answer for an id that names none:
// "unavailable" for a window known only by a synthetic "ax:" id, "disabled"
// for anything else (an application, a group, the settings entry).
std::variant<std::uint32_t, dto::PreviewState> preview_window_of(std::string_view id);

// Decides the preview of the session and may start one window or Space
// capture. Worker thread only.
dto::PreviewState resolve_preview(const switcher_core::state::SwitcherState& state, bool show_preview_popover,
                                  worker::PreviewSession& previews, const worker::WorkerSender& sender,
                                  std::uint64_t generation, const std::shared_ptr<const TabThumbnails>& tabs);

// Start a detached capture thread and return at once; false when the thread
// could not be started (nothing will be sent then).
bool spawn_preview_capture(const worker::WorkerSender& sender, std::uint64_t generation, std::uint32_t window_id,
                           std::shared_ptr<const TabThumbnails> tabs);
bool spawn_space_preview_capture(const worker::WorkerSender& sender, std::vector<std::uint32_t> window_ids,
                                 std::string space_key, std::uint64_t generation);

// Starts the icon capture threads, one per id, from a long-lived thread of
// its own ("korvel-icon-spawner"), started at the first batch: a snapshot
// can call for some twenty captures, and creating their threads on the
// worker would hold up the next key press. The worker hands a batch over
// without waiting for any thread to start.
class IconThreadSpawner {
public:
    // Starts `body` on a new detached thread; false when none could be had.
    using Starter = std::function<bool(std::function<void()> body)>;

    explicit IconThreadSpawner(Starter start_icon_thread = start_detached_thread);
    // Ends the spawner's thread; batches it has not begun are dropped (the
    // worker that handed them over is going too).
    ~IconThreadSpawner();
    IconThreadSpawner(const IconThreadSpawner&) = delete;
    IconThreadSpawner& operator=(const IconThreadSpawner&) = delete;

    // Queues one capture thread per id and returns at once. Each thread
    // reports IconCaptured; an id whose thread cannot be started is reported
    // as IconThreadNotStarted, so the worker does not keep it in flight.
    void start(std::vector<std::string> ids, const worker::WorkerSender& sender, std::uint64_t generation,
               std::shared_ptr<const TabThumbnails> tabs);

    static bool start_detached_thread(std::function<void()> body);

private:
    struct Batch {
        std::vector<std::string> ids;
        worker::WorkerSender sender;
        std::uint64_t generation = 0;
        std::shared_ptr<const TabThumbnails> tabs;
    };
    void run();
    void start_threads(Batch batch) const;

    const Starter start_icon_thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Batch> batches_;
    bool stopping_ = false;
    std::thread thread_;
};

// Starts one icon capture for each id of `missing` not already in flight:
// the ids are marked in flight here, on the worker, and their threads are
// started by `spawner`.
void fetch_missing_icons(std::vector<std::string> missing, worker::IconsInFlight& in_flight,
                         const worker::WorkerSender& sender, std::uint64_t generation,
                         const std::shared_ptr<const TabThumbnails>& tabs, IconThreadSpawner& spawner);

// The work of the capture threads, run on the calling thread. A window's
// full-size preview (also kept as its active tab's thumbnail when the tab
// visuals name one); none when nothing was captured.
std::optional<dto::PreviewDto> capture_preview(std::uint32_t window_id, const TabThumbnails& tabs);
// A Space miniature of these windows.
std::vector<dto::SpaceTileDto> capture_space_preview(const std::vector<std::uint32_t>& window_ids,
                                                     const std::string& space_key);
// The thumbnail that stands in for a window's icon (the empty reference when
// the capture failed); none when the id names no window.
std::optional<ImageRef> capture_icon(const std::string& id, const TabThumbnails& tabs);

// A tab thumbnail as a preview: PNG bytes with a non-zero size in their
// header; none for anything else.
std::optional<dto::PreviewDto> tab_preview_to_dto(const ImageRef& image);

// A synchronous capture as a preview; none without a capture or a data URI.
std::optional<dto::PreviewDto> settings_resolve_preview(const std::optional<platform_macos::image::WindowPreview>& capture);

}  // namespace switcher::platform
