#pragma once
// Tab visuals: the tab leaves shown under browser windows, each with a
// thumbnail (a capture of its window taken while it was the active tab) and a
// favicon (from the addresses the companion extension reports: downloaded in
// the background, decoded from a data URL, or refused). All of it lives in
// one process-wide value behind one mutex.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "macos_sys/host/clock.hpp"
#include "platform_macos/extension_bridge.hpp"
#include "platform_macos/sync.hpp"
#include "switcher_core/extension_report.hpp"
#include "switcher_core/image_ref.hpp"
#include "switcher_core/lru_cache.hpp"
#include "switcher_core/raw.hpp"
#include "switcher_core/tabs.hpp"
#include "switcher_core/thumbnail_store.hpp"

namespace switcher::tab_visuals {

using sys::host::Instant;
using switcher_core::extension_report::ReportedWindow;
using switcher_core::image_ref::ImageRef;
using switcher_core::raw::RawApp;
using switcher_core::tabs::TabListing;
using switcher_core::tabs::TabMap;
using switcher_core::thumbnail_store::ThumbKey;
using switcher_core::thumbnail_store::ThumbnailStore;

// Reports of the extension are used while at most this old.
inline constexpr std::chrono::seconds report_max_age{45};
// A listed and a reported window are the same when each of left, top, width
// and height differs by at most this.
inline constexpr double bounds_tolerance = 4.0;
// A favicon address joins the downloads only while fewer are under way.
inline constexpr std::size_t max_downloads = 6;
// A failed or refused favicon is tried again after this.
inline constexpr std::chrono::seconds favicon_retry{300};
// A favicon body, downloaded or decoded, has 1 to this many bytes.
inline constexpr std::size_t max_favicon_bytes = 65'536;
// A capture that finished this long after the listing was taken may still
// become the active tab's thumbnail.
inline constexpr std::chrono::seconds thumbnail_capture_window{5};

// A favicon by address; no image records a refused, failed or unreadable one.
struct FaviconEntry {
    std::optional<ImageRef> image;
    Instant stored_at;
};
using FaviconCache = switcher_core::lru_cache::LruCache<std::string, FaviconEntry>;

// The listing the last apply worked on.
struct LastListing {
    // Window entry id of a paired switcher window -> position of its browser
    // window in `listing`.
    std::map<std::string, std::size_t, std::less<>> window_index;
    TabListing listing;
    // When the listing was taken.
    Instant listed_at;
};

struct TabVisuals {
    // Favicon addresses whose download was decided and has not ended.
    std::unordered_set<std::string> in_flight;
    ThumbnailStore thumbnails{switcher_core::thumbnail_store::thumbnail_capacity};
    FaviconCache favicons{256};
    std::optional<LastListing> last_listing;

    // The thumbnail key for a capture of window `window_entry_id` that
    // finished at `captured_at`: the window's one active tab, when the
    // capture came soon enough after the listing. The caller holds the lock.
    std::optional<ThumbKey> capture_key(std::string_view window_entry_id, Instant captured_at) const;
};

using SharedVisuals = platform_macos::sync::Mutex<TabVisuals>;

// The program's tab visuals, created empty on first use.
const std::shared_ptr<SharedVisuals>& global();

// What an apply gives: the tab leaves by window entry id and the favicon
// addresses to download.
struct Applied {
    TabMap tabs;
    std::vector<std::string> downloads;
};

// Pairs the listing's windows with the switcher's, builds their tab leaves
// with thumbnails and favicons, and remembers the listing for thumbnails.
// With a poisoned lock the leaves come without images and nothing is
// downloaded.
Applied apply(SharedVisuals& visuals, const std::vector<RawApp>& apps, const TabListing& listing,
              const std::vector<ReportedWindow>& reported, std::chrono::nanoseconds age, Instant now);

// Decides what happens to favicon address `url` not in the cache (or due for
// a retry): refused and decoded addresses are stored at once; a download is
// added to `in_flight` and `downloads` while fewer than six are under way.
void schedule(const std::string& url, FaviconCache& favicons, std::unordered_set<std::string>& in_flight,
              std::vector<std::string>& downloads, Instant now);

// The image of a base64 data URL, when its bytes are a recognised image of
// 1 to 65,536 bytes; the media type it names plays no part.
std::optional<ImageRef> decode_data_url(std::string_view url);

// The stored thumbnail of an inactive tab by its entry id.
std::optional<ImageRef> thumbnail_for_tab(SharedVisuals& visuals, std::string_view entry_id);
std::optional<ImageRef> thumbnail_for_tab(std::string_view entry_id);

// Logs the six look-up counters of the two caches when any is not zero, and
// clears them.
void log_and_reset_counters(SharedVisuals& visuals);
void log_and_reset_counters();

// The windows of every extension report at most 45 seconds old (a report
// stamped after now counts as recent), reporter by reporter; none when the
// bridge's lock is poisoned.
std::vector<ReportedWindow> recent_windows(platform_macos::extension_bridge::SharedState& bridge);

}  // namespace switcher::tab_visuals
