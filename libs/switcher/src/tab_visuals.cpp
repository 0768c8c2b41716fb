/*
 * Gives browser tabs their images in the switcher: page thumbnails and favicons, with the
 * browser's icon to fall back on. apply matches listed browser windows to app windows, finds
 * favicon addresses in the extension's reports, and returns the leaves together with the addresses
 * still to be downloaded. It also remembers the listing, which capture_key and thumbnail_for_tab
 * later use to get from an entry id to a tab's address. The caches, the downloads in flight and
 * that listing are shared state behind one lock, so capture_key, favicon_for and schedule expect
 * it to be held.
 */
#include "switcher/tab_visuals.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "applog/log.hpp"
#include "switcher_core/favicon.hpp"
#include "switcher_core/image_type.hpp"
#include "switcher_core/text.hpp"

namespace switcher::tab_visuals {

namespace {

using switcher_core::extension_report::ReportedTab;
using switcher_core::tabs::BrowserTab;
using switcher_core::tabs::BrowserWindowTabs;
using switcher_core::tabs::Leaf;
using switcher_core::tabs::WindowMatch;

// (browser bundle id, browser window id) -> (tab index -> favicon address).
using FaviconAddresses = std::map<std::pair<std::string, std::string>, std::map<std::uint64_t, std::string>>;

// All four values must agree to within bounds_tolerance, the limit included.
bool same_bounds(const switcher_core::tabs::TabBounds& listed, const ReportedWindow& reported) {
    const auto near = [](double a, double b) { return std::abs(a - b) <= bounds_tolerance; };
    return near(static_cast<double>(listed.x), reported.left) && near(static_cast<double>(listed.y), reported.top) &&
           near(static_cast<double>(listed.width), reported.width) &&
           near(static_cast<double>(listed.height), reported.height);
}

// The reported window that stands for a listed one: the only one at its
// bounds, or among several there the one sharing most tab addresses with it,
// when no other shares as many.
const ReportedWindow* reported_window_for(const BrowserWindowTabs& listed, const std::vector<ReportedWindow>& reported) {
    // Bounds are the only link between the two sources, so a listed window without them can't be
    // matched.
    if (!listed.bounds) return nullptr;
    std::vector<const ReportedWindow*> candidates;
    for (const ReportedWindow& w : reported) {
        // A report without tabs is passed over: it has no addresses to offer.
        if (!w.tabs.empty() && same_bounds(*listed.bounds, w)) candidates.push_back(&w);
    }
    // A sole candidate is accepted on its bounds alone, even if it shares no address.
    if (candidates.size() == 1) return candidates.front();
    const ReportedWindow* best = nullptr;
    std::size_t best_score = 0;
    bool tie = false;
    for (const ReportedWindow* candidate : candidates) {
        std::size_t score = 0;
        for (const BrowserTab& tab : listed.tabs) {
            if (tab.url.empty()) continue;
            const bool shared = std::any_of(candidate->tabs.begin(), candidate->tabs.end(),
                                            [&](const ReportedTab& r) { return r.url == tab.url; });
            if (shared) ++score;
        }
        // Scores of 2, 2 and 3 pick the third window, because a new best clears the tie; 2, 3 and
        // 3 end in a tie and pick none. A score of 0 may set the flag as well, but the first
        // higher score clears it.
        if (score > best_score) {
            best = candidate;
            best_score = score;
            tie = false;
        } else if (score == best_score) {
            tie = true;
        }
    }
    return best_score > 0 && !tie ? best : nullptr;
}

// Tab index -> favicon address for the tabs of a listed window.
std::map<std::uint64_t, std::string> favicon_addresses(const BrowserWindowTabs& listed,
                                                       const std::vector<ReportedWindow>& reported) {
    std::map<std::uint64_t, std::string> out;
    const ReportedWindow* chosen = reported_window_for(listed, reported);
    if (!chosen) return out;
    std::vector<const ReportedTab*> same_url;
    for (const BrowserTab& tab : listed.tabs) {
        if (tab.url.empty()) continue;
        same_url.clear();
        for (const ReportedTab& r : chosen->tabs) {
            if (r.url == tab.url) same_url.push_back(&r);
        }
        const ReportedTab* picked = nullptr;
        // With the same address open in several tabs, the one at the same index wins; failing
        // that, the address must be reported just once. If it is reported at indexes 1 and 4 but
        // listed at 2, the tab gets no favicon.
        const auto at_index =
            std::find_if(same_url.begin(), same_url.end(), [&](const ReportedTab* r) { return r->index == tab.index; });
        if (at_index != same_url.end()) {
            picked = *at_index;
        } else if (same_url.size() == 1) {
            picked = same_url.front();
        }
        if (picked && picked->fav_icon_url) out.emplace(tab.index, *picked->fav_icon_url);
    }
    return out;
}

// The leaves of a matched window without any images: the browser's icon, no badge.
std::vector<Leaf> plain_leaves(const WindowMatch& match) {
    std::vector<Leaf> leaves;
    for (const BrowserTab& tab : match.browser_window->tabs) {
        auto [icon, app_icon] = switcher_core::tabs::tab_icons({std::nullopt, std::nullopt}, match.icon);
        leaves.push_back(switcher_core::tabs::tab_leaf(tab, std::move(icon), std::move(app_icon)));
    }
    return leaves;
}

// Drops the thumbnails of tabs a listed browser no longer has open.
void prune_thumbnails(ThumbnailStore& thumbnails, const std::vector<BrowserWindowTabs>& listing) {
    // The views point into the listing, so this map mustn't outlive it.
    std::unordered_map<std::string_view, std::unordered_set<std::string_view>> open;
    for (const BrowserWindowTabs& window : listing) {
        // Creates the browser's set even for a window without tabs, so a browser listed with no
        // tabs at all loses its thumbnails.
        auto& urls = open[window.browser_id];
        for (const BrowserTab& tab : window.tabs) urls.insert(tab.url);
    }
    thumbnails.retain([&](const ThumbKey& key) {
        const auto browser = open.find(key.browser_id);
        // A browser missing from the listing keeps its thumbnails, as nothing is known about its
        // tabs.
        return browser == open.end() || browser->second.contains(key.url);
    });
}

// The favicon of address `url` at `now`, scheduling its download or retry.
std::optional<ImageRef> favicon_for(const std::string& url, TabVisuals& v, std::vector<std::string>& downloads,
                                    Instant now) {
    if (const FaviconEntry* entry = v.favicons.get(url)) {
        if (entry->image) return entry->image;
        // An entry without an image marks an address that gave none, and is tried again only after
        // favicon_retry. The first comparison keeps an entry stamped later than now from counting
        // as due.
        const bool due = entry->stored_at <= now && now - entry->stored_at >= favicon_retry;
        if (due && !v.in_flight.contains(url) && v.in_flight.size() < max_downloads) {
            schedule(url, v.favicons, v.in_flight, downloads, now);
        }
        return std::nullopt;
    }
    schedule(url, v.favicons, v.in_flight, downloads, now);
    // An inline address has been decoded by schedule at this point, so its image is available at
    // once; one that needs a download has no entry yet.
    if (const FaviconEntry* entry = v.favicons.peek(url)) return entry->image;
    return std::nullopt;
}

}  // namespace

// Tells which tab a capture of the given window shows, as the key to store its thumbnail under.
// The answer rests on the last listing, so it is nullopt unless that listing has the window with
// exactly one active tab.
std::optional<ThumbKey> TabVisuals::capture_key(std::string_view window_entry_id, Instant captured_at) const {
    if (!last_listing || last_listing->window_index.empty()) return std::nullopt;
    const auto found = last_listing->window_index.find(window_entry_id);
    // window_index holds positions in the listing, so a position is checked against the listing's
    // size before use.
    if (found == last_listing->window_index.end() || !last_listing->listing ||
        found->second >= last_listing->listing->size()) {
        return std::nullopt;
    }
    // Too long after the listing, another tab may have become active, and the image would be filed
    // under the wrong address.
    if (captured_at > last_listing->listed_at && captured_at - last_listing->listed_at > thumbnail_capture_window) {
        return std::nullopt;
    }
    const BrowserWindowTabs& window = (*last_listing->listing)[found->second];
    const BrowserTab* active = nullptr;
    for (const BrowserTab& tab : window.tabs) {
        if (!tab.active) continue;
        // Two active tabs leave it open which one the capture shows.
        if (active) return std::nullopt;
        active = &tab;
    }
    if (!active || !switcher_core::text::has_non_white_space(active->url)) return std::nullopt;
    return ThumbKey{active->browser_id, active->url};
}

// The pointer is allocated once and never deleted, so the shared visuals stay valid for threads
// still running at process exit.
const std::shared_ptr<SharedVisuals>& global() {
    static const auto* visuals = new std::shared_ptr<SharedVisuals>(std::make_shared<SharedVisuals>("tab visuals"));
    return *visuals;
}

// Builds the tab leaves for each matched window that has tabs. Without a listing the result is
// empty and the remembered listing stays as it was. The addresses returned in downloads are
// already marked as in flight and count towards max_downloads.
Applied apply(SharedVisuals& visuals, const std::vector<RawApp>& apps, const TabListing& listing,
              const std::vector<ReportedWindow>& reported, std::chrono::nanoseconds age, Instant now) {
    Applied out;
    if (!listing) return out;
    auto guard = visuals.lock_checked();
    const std::vector<WindowMatch> matches = switcher_core::tabs::match_windows(apps, *listing);
    // The lock reports an earlier failure under it, so the shared state is left alone and the tabs
    // appear with the browser's icon only.
    if (!guard) {
        for (const WindowMatch& match : matches) {
            if (!match.browser_window->tabs.empty()) out.tabs.insert_or_assign(switcher_core::entry::EntryId(match.window_id), plain_leaves(match));
        }
        return out;
    }
    TabVisuals& v = **guard;

    // Keeps the listing itself, as the positions in window_index mean nothing without it.
    LastListing last{{}, listing, now};
    FaviconAddresses addresses;
    for (const WindowMatch& match : matches) {
        const BrowserWindowTabs& window = *match.browser_window;
        // The match points into the listing's own storage, so subtracting its start gives the
        // position: 2 for the third window.
        last.window_index.insert_or_assign(match.window_id,
                                           static_cast<std::size_t>(&window - listing->data()));
        auto& per_tab = addresses[{window.browser_id, window.window_id}];
        if (!reported.empty()) per_tab = favicon_addresses(window, reported);
    }

    prune_thumbnails(v.thumbnails, *listing);
    // The listing was already age old on arrival. At 100 s on the clock, an age of 30 s gives 70
    // s; an age of 200 s would fall before the clock's epoch, so the time stays at now.
    if (age <= now.time_since_epoch()) last.listed_at = now - age;
    v.last_listing = std::move(last);

    for (const WindowMatch& match : matches) {
        const BrowserWindowTabs& window = *match.browser_window;
        // A window without tabs gets no entry in the result, rather than an empty list.
        if (window.tabs.empty()) continue;
        const auto& per_tab = addresses[{window.browser_id, window.window_id}];
        std::vector<Leaf> leaves;
        leaves.reserve(window.tabs.size());
        for (const BrowserTab& tab : window.tabs) {
            std::optional<ImageRef> thumbnail = v.thumbnails.get(tab.browser_id, tab.url);
            std::optional<ImageRef> favicon;
            // Tabs without a known address get no favicon and cause no download.
            if (const auto address = per_tab.find(tab.index); address != per_tab.end()) {
                favicon = favicon_for(address->second, v, out.downloads, now);
            }
            auto [icon, app_icon] = switcher_core::tabs::tab_icons({std::move(thumbnail), std::move(favicon)}, match.icon);
            leaves.push_back(switcher_core::tabs::tab_leaf(tab, std::move(icon), std::move(app_icon)));
        }
        out.tabs.insert_or_assign(switcher_core::entry::EntryId(match.window_id), std::move(leaves));
    }
    return out;
}

// Settles an address at once where it can and otherwise queues a download. Skipped and inline
// addresses are stored in the cache, even without an image, so that favicon_for waits
// favicon_retry before asking again.
void schedule(const std::string& url, FaviconCache& favicons, std::unordered_set<std::string>& in_flight,
              std::vector<std::string>& downloads, Instant now) {
    using switcher_core::favicon::FaviconUrlClass;
    switch (switcher_core::favicon::classify_favicon_url(url)) {
        case FaviconUrlClass::Skip:
            favicons.insert(url, FaviconEntry{std::nullopt, now});
            return;
        case FaviconUrlClass::Inline:
            favicons.insert(url, FaviconEntry{decode_data_url(url), now});
            return;
        case FaviconUrlClass::Fetch:
            // At the limit nothing is stored or queued, so a later favicon_for call finds no entry
            // and asks again.
            if (in_flight.size() >= max_downloads) return;
            // Several tabs may share one address; only the first insertion queues it.
            if (in_flight.insert(url).second) downloads.push_back(url);
            return;
    }
}

// Takes everything after the first comma as base64, whatever the header says, and returns an image
// only if the decoded bytes are of a recognised type.
std::optional<ImageRef> decode_data_url(std::string_view url) {
    const std::size_t comma = url.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view payload = url.substr(comma + 1);
    std::string base64;
    base64.reserve(payload.size());
    for (std::size_t pos = 0; pos < payload.size();) {
        const std::size_t start = pos;
        const char32_t c = switcher_core::text::decode_utf8(payload, pos);
        // White space is dropped by whole characters, as the decoder refuses it: "QU JD" becomes
        // "QUJD", which decodes to three bytes.
        if (!switcher_core::text::is_white_space(c)) base64.append(payload.substr(start, pos - start));
    }
    // The buffer's size is also the limit: a longer image doesn't fit, and the decode fails.
    std::vector<std::uint8_t> bytes(max_favicon_bytes);
    std::size_t size = 0;
    // Without an end pointer, anything after the padding fails the decode.
    if (sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        size == 0) {
        return std::nullopt;
    }
    bytes.resize(size);
    if (!switcher_core::image_type::sniff_image_mime(std::span<const std::uint8_t>(bytes))) return std::nullopt;
    return ImageRef::bytes(std::move(bytes));
}

// Looks the tab up in the last listing, because the entry id holds an index while thumbnails are
// keyed by address. The result is nullopt for an id that isn't a tab's, an unlisted tab or a
// failed lock.
std::optional<ImageRef> thumbnail_for_tab(SharedVisuals& visuals, std::string_view entry_id) {
    auto guard = visuals.lock_checked();
    if (!guard) return std::nullopt;
    TabVisuals& v = **guard;
    const auto id = switcher_core::tabs::parse_tab_entry_id(entry_id);
    if (!id || !v.last_listing || !v.last_listing->listing) return std::nullopt;
    for (const BrowserWindowTabs& window : *v.last_listing->listing) {
        if (window.browser_id != id->browser_id || window.window_id != id->window_id) continue;
        const auto tab = std::find_if(window.tabs.begin(), window.tabs.end(),
                                      [&](const BrowserTab& t) { return t.index == id->index; });
        if (tab == window.tabs.end()) continue;
        // The live preview of its window stands for the active tab.
        if (tab->active) return std::nullopt;
        return v.thumbnails.get(tab->browser_id, tab->url);
    }
    return std::nullopt;
}

std::optional<ImageRef> thumbnail_for_tab(std::string_view entry_id) { return thumbnail_for_tab(*global(), entry_id); }

// Both sets of counters are taken before the test, so each line covers the time since the previous
// call; with nothing counted, no line is written.
void log_and_reset_counters(SharedVisuals& visuals) {
    auto guard = visuals.lock_checked();
    if (!guard) return;
    const auto thumbnails = (*guard)->thumbnails.take_counters();
    const auto favicons = (*guard)->favicons.take_counters();
    if (thumbnails == switcher_core::lru_cache::CacheCounters{} && favicons == switcher_core::lru_cache::CacheCounters{}) {
        return;
    }
    applog::log_line("korvel[tab-visuals]: thumbnails hits=" + std::to_string(thumbnails.hits) +
                     " misses=" + std::to_string(thumbnails.misses) + " evictions=" +
                     std::to_string(thumbnails.evictions) + ", favicons hits=" + std::to_string(favicons.hits) +
                     " misses=" + std::to_string(favicons.misses) + " evictions=" + std::to_string(favicons.evictions));
}

void log_and_reset_counters() { log_and_reset_counters(*global()); }

std::vector<ReportedWindow> recent_windows(platform_macos::extension_bridge::SharedState& bridge) {
    std::vector<ReportedWindow> out;
    // Windows are moved out of the reports and joined into one list, in the order the bridge
    // returns them.
    for (auto& report : bridge.recent_reports(report_max_age)) {
        std::move(report.windows.begin(), report.windows.end(), std::back_inserter(out));
    }
    return out;
}

}  // namespace switcher::tab_visuals
