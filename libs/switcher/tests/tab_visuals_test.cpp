// The tab visuals: pairing the extension's reported windows with listed
// ones, favicon and thumbnail look-ups, the download decisions, the
// thumbnail keys of captures and the counters.

#include "switcher/tab_visuals.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"

namespace switcher::tab_visuals {
namespace {

using namespace std::chrono_literals;
using switcher::testing::gif;
using switcher::testing::gif_uri;
using switcher::testing::png;
using switcher::testing::png_uri;
using switcher_core::extension_report::ReportedTab;
using switcher_core::raw::RawWindow;
using switcher_core::raw::Rect;
using switcher_core::tabs::BrowserTab;
using switcher_core::tabs::BrowserWindowTabs;
using switcher_core::tabs::Leaf;
using switcher_core::tabs::TabBounds;

constexpr const char* chrome = "com.google.Chrome";
// One hour past the clock's epoch, so the cases that step back, the furthest to t0 - 12s, stay at
// positive times.
const Instant t0{std::chrono::hours(1)};

// An image held as a path, unequal to png() and gif(), so a test can tell the fallback to the
// browser's icon from a favicon or a thumbnail.
ImageRef chrome_icon() { return ImageRef::path("/Applications/Chrome.app/icon.icns"); }

// The window must be the id of the listed window the tab is put in, since browser, window and
// index together make up the leaf's id. Indexes count from 1.
BrowserTab listed_tab(std::string window, std::uint64_t index, std::string url, bool active = false) {
    BrowserTab t;
    t.browser_id = chrome;
    t.window_id = std::move(window);
    t.index = index;
    t.title = "Tab " + std::to_string(index);
    t.url = std::move(url);
    t.active = active;
    return t;
}

BrowserWindowTabs listed_window(std::string id, TabBounds bounds, std::vector<BrowserTab> tabs) {
    BrowserWindowTabs w;
    w.browser_id = chrome;
    w.window_id = id;
    w.window_name = id;
    w.tabs = std::move(tabs);
    w.bounds = bounds;
    return w;
}

// The offset moves the left edge only, but the width stays the same, so the right edge moves by
// the same amount. Top and bottom stay in place.
ReportedWindow reported_window(TabBounds at, std::vector<ReportedTab> tabs, double offset = 0) {
    ReportedWindow w;
    w.left = at.x + offset;
    w.top = at.y;
    w.width = at.width;
    w.height = at.height;
    w.tabs = std::move(tabs);
    return w;
}

// A favicon of nullopt stands for a tab that was reported without one.
ReportedTab reported_tab(std::uint64_t index, std::string url, std::optional<std::string> favicon) {
    ReportedTab t;
    t.index = index;
    t.url = std::move(url);
    t.fav_icon_url = std::move(favicon);
    return t;
}

// The same numbers as the raw windows in Desktop. The left edges are 900 apart, far more than the
// four points of tolerance, so neither window can be taken for the other.
const TabBounds left_bounds{0, 0, 800, 600};
const TabBounds right_bounds{900, 0, 800, 600};

// Chrome with two windows; window 100 (left) lists three tabs, the first
// active; window 200 (right) one.
struct Desktop {
    // The raw windows are called 11 and 12 and the listed ones 100 and 200, so nothing but their
    // bounds ties them together. Results are looked up by the raw id, while leaf ids contain the
    // listed one.
    std::vector<switcher_core::raw::RawApp> apps;
    TabListing listing;

    Desktop() {
        switcher_core::raw::RawApp app;
        app.id = chrome;
        app.display_name = "Google Chrome";
        app.icon = chrome_icon();
        RawWindow left;
        left.id = "11";
        left.bounds = Rect{0, 0, 800, 600};
        RawWindow right;
        right.id = "12";
        right.bounds = Rect{900, 0, 800, 600};
        app.windows = {left, right};
        apps = {app};
        listing = make({listed_window("100", left_bounds,
                                      {listed_tab("100", 1, "https://a.example/", true),
                                       listed_tab("100", 2, "https://b.example/"), listed_tab("100", 3, "https://c.example/")}),
                        listed_window("200", right_bounds, {listed_tab("200", 1, "https://d.example/", true)})});
    }

    // The list is const and shared, so a test that wants other tabs makes a new list and replaces
    // the pointer instead of editing the old one.
    static TabListing make(std::vector<BrowserWindowTabs> windows) {
        return std::make_shared<const std::vector<BrowserWindowTabs>>(std::move(windows));
    }
};

class TabVisualsTest : public ::testing::Test {
protected:
    // Keeps its caches, downloads under way and last listing from one run to the next within a
    // test. The table-driven tests build a fresh one for each case, so that no case sees what an
    // earlier one stored.
    SharedVisuals visuals{"tab visuals"};
    Desktop desktop;

    // Time and age stand in the opposite order to apply's. The age says how long before now the
    // listing was made, so 2s at t0 means listed at t0 - 2s.
    Applied run(const std::vector<ReportedWindow>& reported, Instant now = t0, std::chrono::nanoseconds age = 0ns) {
        return apply(visuals, desktop.apps, desktop.listing, reported, age, now);
    }
    // The position counts from 0 while tab indexes count from 1, so position 1 is tab 2. A missing
    // window or tab throws and fails the test. The reference points into applied, which must
    // outlive it.
    static const Leaf& leaf(const Applied& applied, const char* window, std::size_t i) {
        return applied.tabs.at(switcher_core::entry::EntryId(window)).at(i);
    }
};

TEST_F(TabVisualsTest, EveryPairedWindowGetsItsTabLeavesWithTheBrowsersIconWhenNothingIsKnown) {
    const Applied applied = run({});
    ASSERT_EQ(applied.tabs.size(), 2u);
    const auto& left = applied.tabs.at(switcher_core::entry::EntryId("11"));
    ASSERT_EQ(left.size(), 3u);
    // The id is made of the browser, the listed window's id 100 and the tab's index 2, although
    // the map itself is keyed by the raw window 11.
    EXPECT_EQ(left[1].id, "tab::com.google.Chrome::100::2");
    EXPECT_EQ(left[1].icon, chrome_icon());
    // The icon is already the browser's own, so there is no badge to repeat it.
    EXPECT_TRUE(left[1].app_icon.is_none());
    EXPECT_TRUE(applied.downloads.empty());
}

TEST_F(TabVisualsTest, AReportedWindowCountsWhenEachEdgeIsWithinFourPoints) {
    struct Case {
        double offset;
        bool paired;
    };
    // The tolerance includes its end: 4 points off in either direction still pairs, 4.5 does not,
    // and the tab then falls back to the browser's icon.
    for (const Case c : {Case{0, true}, Case{4, true}, Case{-4, true}, Case{4.5, false}}) {
        SCOPED_TRACE(c.offset);
        SharedVisuals fresh{"tab visuals"};
        const Applied applied = apply(fresh, desktop.apps, desktop.listing,
                                      {reported_window(left_bounds, {reported_tab(2, "https://b.example/", png_uri)}, c.offset)},
                                      0ns, t0);
        const Leaf& b = leaf(applied, "11", 1);
        EXPECT_EQ(b.icon == png(), c.paired);
        // No other tab borrows the favicon.
        EXPECT_EQ(leaf(applied, "11", 0).icon, chrome_icon());
        EXPECT_EQ(leaf(applied, "12", 0).icon, chrome_icon());
    }
}

TEST_F(TabVisualsTest, AmongSeveralReportedWindowsAtTheBoundsTheOneSharingMostAddressesWins) {
    const auto sharing_two = reported_window(left_bounds, {reported_tab(1, "https://a.example/", png_uri),
                                                           reported_tab(2, "https://b.example/", png_uri)});
    // Tab a has a GIF favicon here and a PNG in sharing_two, so the icon it ends up with tells
    // which reported window was chosen.
    const auto sharing_one = reported_window(left_bounds, {reported_tab(1, "https://a.example/", gif_uri)});
    const auto sharing_none = reported_window(left_bounds, {reported_tab(1, "https://elsewhere.example/", gif_uri)});
    struct Case {
        const char* name;
        std::vector<ReportedWindow> reported;
        std::optional<ImageRef> favicon_of_a;
    };
    // In the first case the window with two shared addresses comes second and still wins, so the
    // order of the reports does not decide. One shared address each is a tie, and then the tab
    // keeps the browser's icon.
    const Case cases[] = {
        {"most shared wins", {sharing_one, sharing_two}, png()},
        {"a tie gives none", {sharing_one, sharing_one}, std::nullopt},
        {"nothing shared gives none", {sharing_none, sharing_none}, std::nullopt},
        {"a window without tabs is no candidate", {sharing_one, reported_window(left_bounds, {})}, gif()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedVisuals fresh{"tab visuals"};
        const Applied applied = apply(fresh, desktop.apps, desktop.listing, c.reported, 0ns, t0);
        EXPECT_EQ(leaf(applied, "11", 0).icon, c.favicon_of_a.value_or(chrome_icon()));
    }
}

TEST_F(TabVisualsTest, ATabTakesTheFaviconOfTheReportedTabAtItsIndexOrOfTheOnlyOneWithItsAddress) {
    struct Case {
        const char* name;
        std::vector<ReportedTab> tabs;
        std::optional<ImageRef> favicon;
    };
    const std::string b = "https://b.example/";
    // The tab under test is listed at index 2. In the first case a tab with the same address at
    // index 7 comes earlier, yet the one at index 2 wins. Two matches at other indexes are
    // ambiguous and give none, and a matching index does not help when the address differs.
    const Case cases[] = {
        {"same index", {reported_tab(7, b, gif_uri), reported_tab(2, b, png_uri)}, png()},
        {"only one with the address", {reported_tab(5, b, png_uri)}, png()},
        {"two elsewhere", {reported_tab(5, b, png_uri), reported_tab(7, b, gif_uri)}, std::nullopt},
        {"no favicon reported", {reported_tab(2, b, std::nullopt)}, std::nullopt},
        {"another address", {reported_tab(2, "https://b.example/other", png_uri)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedVisuals fresh{"tab visuals"};
        const Applied applied =
            apply(fresh, desktop.apps, desktop.listing, {reported_window(left_bounds, c.tabs)}, 0ns, t0);
        EXPECT_EQ(leaf(applied, "11", 1).icon, c.favicon.value_or(chrome_icon()));
    }
}

TEST_F(TabVisualsTest, AThumbnailTakesTheIconAndTheFaviconBecomesItsBadge) {
    {
        // The block ends the guard before run, because apply takes the same lock.
        auto guard = visuals.lock();
        // Thumbnails are keyed by browser and page address, not by window or index.
        guard->thumbnails.insert(ThumbKey{chrome, "https://b.example/"}, gif());
        guard->thumbnails.insert(ThumbKey{chrome, "https://c.example/"}, gif());
    }
    const Applied applied = run({reported_window(left_bounds, {reported_tab(2, "https://b.example/", png_uri),
                                                              reported_tab(1, "https://a.example/", png_uri)})});
    // (icon, badge) per tab: favicon only; thumbnail and favicon; thumbnail only.
    const std::pair<ImageRef, ImageRef> expected[] = {{png(), {}}, {gif(), png()}, {gif(), chrome_icon()}};
    // The expected pairs follow the order of the tabs a, b and c. Tab c has a thumbnail but no
    // favicon, so the browser's icon serves as its badge; tab a shows its favicon as the icon and
    // needs no badge.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(leaf(applied, "11", i).icon, expected[i].first);
        EXPECT_EQ(leaf(applied, "11", i).app_icon, expected[i].second);
    }
}

TEST_F(TabVisualsTest, DownloadsAreDecidedOncePerAddressAndAtMostSixAreUnderWay) {
    std::vector<ReportedTab> tabs;
    std::vector<BrowserTab> listed;
    // Nine tabs give seven different favicon addresses, one more than may be under way at once.
    // That leaves exactly one waiting after the first run.
    for (std::uint64_t i = 1; i <= 9; ++i) {
        const std::string url = "https://site" + std::to_string(i) + ".example/";
        listed.push_back(listed_tab("100", i, url));
        // Tabs 8 and 9 share tab 1's favicon.
        tabs.push_back(reported_tab(i, url, "https://icons.example/" + std::to_string(i > 7 ? 1 : i) + ".png"));
    }
    desktop.listing = Desktop::make({listed_window("100", left_bounds, listed)});
    const Applied first = run({reported_window(left_bounds, tabs)});
    const std::vector<std::string> expected = {"https://icons.example/1.png", "https://icons.example/2.png",
                                               "https://icons.example/3.png", "https://icons.example/4.png",
                                               "https://icons.example/5.png", "https://icons.example/6.png"};
    EXPECT_EQ(first.downloads, expected);
    // The addresses are already in the set when apply returns, before any download has started.
    // This is what keeps the next apply from deciding them a second time.
    EXPECT_EQ(visuals.lock()->in_flight.size(), 6u);
    EXPECT_TRUE(run({reported_window(left_bounds, tabs)}).downloads.empty()) << "nothing joins while six are under way";

    // One ends as a download does: out of the set, its result stored.
    {
        auto guard = visuals.lock();
        // Both steps are needed, and under one lock. If the address were only taken out, with no
        // result stored, it would count as unknown and be decided again in place of number 7.
        guard->in_flight.erase("https://icons.example/3.png");
        guard->favicons.insert("https://icons.example/3.png", FaviconEntry{png(), t0});
    }
    const Applied next = run({reported_window(left_bounds, tabs)});
    // Addresses 1, 2, 4, 5 and 6 are still under way and 3 is stored, so the one free place goes
    // to 7.
    EXPECT_EQ(next.downloads, std::vector<std::string>{"https://icons.example/7.png"});
    EXPECT_EQ(leaf(next, "11", 2).icon, png());
}

TEST_F(TabVisualsTest, RefusedAndInlineAddressesAreSettledWithoutADownload) {
    struct Case {
        std::string favicon;
        std::optional<ImageRef> image;
    };
    const Case cases[] = {
        {png_uri, png()},
        {"data:image/png;base64,YWJj", std::nullopt},  // not an image
        {"http://127.0.0.1/favicon.ico", std::nullopt},
        {"http://printer.local/favicon.ico", std::nullopt},
        {"ftp://files.example/favicon.ico", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.favicon);
        SharedVisuals fresh{"tab visuals"};
        const Applied applied = apply(fresh, desktop.apps, desktop.listing,
                                      {reported_window(left_bounds, {reported_tab(2, "https://b.example/", c.favicon)})},
                                      0ns, t0);
        EXPECT_TRUE(applied.downloads.empty());
        auto guard = fresh.lock();
        // A null pointer means that nothing is stored, while an entry without an image records a
        // refusal. Both outcomes are kept under the address as it was reported, so the test must
        // tell them apart.
        const FaviconEntry* stored = guard->favicons.peek(c.favicon);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->image, c.image);
        EXPECT_EQ(stored->stored_at, t0);
        EXPECT_TRUE(guard->in_flight.empty());
    }
}

TEST_F(TabVisualsTest, AFailedFaviconIsTriedAgainAfterFiveMinutes) {
    const std::string icon = "https://icons.example/b.png";
    const std::vector<ReportedWindow> reported = {reported_window(left_bounds, {reported_tab(2, "https://b.example/", icon)})};
    struct Case {
        std::chrono::nanoseconds since_failure;
        bool retried;
    };
    // The five minutes include their end: 299 s is too early and 300 s is due. A time before the
    // failure, as after a clock that stepped back, does not count as due.
    for (const Case c : {Case{299s, false}, Case{300s, true}, Case{-1s, false}}) {
        SCOPED_TRACE(c.since_failure.count());
        SharedVisuals fresh{"tab visuals"};
        // An entry without an image is how a failure is remembered, and its time is what the wait
        // is measured from.
        fresh.lock()->favicons.insert(icon, FaviconEntry{std::nullopt, t0});
        const Applied applied = apply(fresh, desktop.apps, desktop.listing, reported, 0ns, t0 + c.since_failure);
        EXPECT_EQ(applied.downloads, c.retried ? std::vector<std::string>{icon} : std::vector<std::string>{});
        // Deciding a retry changes nothing on screen yet; the tab shows the browser's icon until a
        // result is stored.
        EXPECT_EQ(leaf(applied, "11", 1).icon, chrome_icon());
    }
}

TEST_F(TabVisualsTest, ThumbnailsOfTabsThatClosedAreDropped) {
    {
        auto guard = visuals.lock();
        guard->thumbnails.insert(ThumbKey{chrome, "https://b.example/"}, gif());
        guard->thumbnails.insert(ThumbKey{chrome, "https://closed.example/"}, gif());
        // A browser the listing does not hold keeps its thumbnails.
        guard->thumbnails.insert(ThumbKey{"com.apple.Safari", "https://closed.example/"}, gif());
        // Clears the counters, so that the eviction counted below can only come from the run.
        guard->thumbnails.take_counters();
    }
    run({});
    auto guard = visuals.lock();
    // Of the three thumbnails only Chrome's closed.example goes: b.example is still listed, and
    // Safari has no window in the listing that could show its tab as closed.
    EXPECT_EQ(guard->thumbnails.size(), 2u);
    EXPECT_TRUE(guard->thumbnails.get(chrome, "https://b.example/"));
    EXPECT_TRUE(guard->thumbnails.get("com.apple.Safari", "https://closed.example/"));
    EXPECT_FALSE(guard->thumbnails.get(chrome, "https://closed.example/"));
    EXPECT_EQ(guard->thumbnails.counters().evictions, 1u);
}

TEST_F(TabVisualsTest, ACaptureSoonAfterTheListingKeysTheWindowsActiveTab) {
    run({}, t0, 2s);  // listed at t0 - 2s
    struct Case {
        const char* name;
        std::string window;
        std::chrono::nanoseconds after_listing;
        std::optional<ThumbKey> key;
    };
    const ThumbKey a{chrome, "https://a.example/"};
    // The limit includes its end: 5 s after the listing still gives a key, one nanosecond more
    // does not. A capture older than the listing is accepted, even by ten seconds.
    const Case cases[] = {
        {"within five seconds", "11", 5s, a},
        {"before the listing", "11", -10s, a},
        {"too late", "11", 5s + 1ns, std::nullopt},
        {"other window", "12", 1s, ThumbKey{chrome, "https://d.example/"}},
        {"unpaired window", "99", 1s, std::nullopt},
    };
    auto guard = visuals.lock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Times are counted from the listing at t0 - 2s, so the first case captures at t0 + 3s.
        // The window is named by its raw id, and the key comes from the active tab of the listed
        // window paired with it.
        EXPECT_EQ(guard->capture_key(c.window, t0 - 2s + c.after_listing), c.key);
    }
}

TEST_F(TabVisualsTest, ACaptureKeyNeedsExactlyOneActiveTabWithAnAddress) {
    struct Case {
        const char* name;
        std::vector<BrowserTab> tabs;
        bool keyed;
    };
    // With two active tabs the picture could belong to either, so no key is given rather than a
    // guess. An address of nothing but white space counts as none.
    const Case cases[] = {
        {"one active", {listed_tab("100", 1, "https://a.example/", true), listed_tab("100", 2, "https://b.example/")}, true},
        {"two active",
         {listed_tab("100", 1, "https://a.example/", true), listed_tab("100", 2, "https://b.example/", true)},
         false},
        {"none active", {listed_tab("100", 1, "https://a.example/")}, false},
        {"blank address", {listed_tab("100", 1, " \t", true)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedVisuals fresh{"tab visuals"};
        const TabListing listing = Desktop::make({listed_window("100", left_bounds, c.tabs)});
        // The result is not needed; the call is made for the listing it leaves behind, which
        // capture_key then consults.
        apply(fresh, desktop.apps, listing, {}, 0ns, t0);
        EXPECT_EQ(fresh.lock()->capture_key("11", t0).has_value(), c.keyed);
    }
    // Without an earlier apply there is no listing to pair the window with, so no key can be
    // given.
    SharedVisuals never_applied{"tab visuals"};
    EXPECT_FALSE(never_applied.lock()->capture_key("11", t0));
}

TEST_F(TabVisualsTest, AnInactiveTabShowsItsStoredThumbnail) {
    // The active tab gets a stored thumbnail as well, so its empty result below comes from being
    // active and not from a missing picture.
    visuals.lock()->thumbnails.insert(ThumbKey{chrome, "https://a.example/"}, gif());
    visuals.lock()->thumbnails.insert(ThumbKey{chrome, "https://b.example/"}, png());
    // The thumbnail is stored under the page's address, and only a listing can lead from a tab's
    // id to that address.
    EXPECT_FALSE(thumbnail_for_tab(visuals, "tab::com.google.Chrome::100::2")) << "no listing yet";
    // The run also drops thumbnails of closed tabs, but a.example and b.example are both listed
    // and stay.
    run({});
    struct Case {
        const char* id;
        std::optional<ImageRef> thumbnail;
    };
    // Besides the missing thumbnail, the empty cases cover an index that is not listed, a browser
    // that is not listed and an id that is no tab id at all.
    const Case cases[] = {
        {"tab::com.google.Chrome::100::2", png()},
        {"tab::com.google.Chrome::100::1", std::nullopt},  // active: its window's live preview stands for it
        {"tab::com.google.Chrome::100::3", std::nullopt},  // none stored
        {"tab::com.google.Chrome::100::9", std::nullopt},
        {"tab::com.apple.Safari::100::2", std::nullopt},
        {"11", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(thumbnail_for_tab(visuals, c.id), c.thumbnail);
    }
}

TEST_F(TabVisualsTest, TheCountersAreLoggedOnceAndCleared) {
    visuals.lock()->thumbnails.insert(ThumbKey{chrome, "https://b.example/"}, gif());
    run({reported_window(left_bounds, {reported_tab(2, "https://b.example/", png_uri)})});
    // The first run finds no favicon and stores the inline image; this one finds it. Each run
    // looks up thumbnails for all four tabs, which gives the 2 + 6 = 8 look-ups expected below.
    run({reported_window(left_bounds, {reported_tab(2, "https://b.example/", png_uri)})});
    ::testing::internal::CaptureStderr();
    log_and_reset_counters(visuals);
    // The first call set the counters back to zero, and with nothing to report the second writes
    // no line, so the captured text holds just one.
    log_and_reset_counters(visuals);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Thumbnails: b hit twice, a, c and d missed twice. Favicons: one miss, then one hit.
    EXPECT_EQ(err,
              "korvel[tab-visuals]: thumbnails hits=2 misses=6 evictions=0, favicons hits=1 misses=1 evictions=0\n");
}

TEST_F(TabVisualsTest, APoisonedLockGivesPlainLeavesAndNoDownloads) {
    try {
        // The guard must be alive when the exception leaves the block: its destruction during
        // unwinding is what marks the lock as poisoned.
        auto guard = visuals.lock();
        throw std::runtime_error("failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(visuals.is_poisoned());
    const Applied applied =
        run({reported_window(left_bounds, {reported_tab(2, "https://b.example/", "https://icons.example/b.png")})});
    // The windows are still paired and their tabs listed; only what depends on the shared state is
    // missing.
    ASSERT_EQ(applied.tabs.size(), 2u);
    EXPECT_EQ(leaf(applied, "11", 1).icon, chrome_icon());
    EXPECT_TRUE(leaf(applied, "11", 1).app_icon.is_none());
    EXPECT_TRUE(applied.downloads.empty());
    EXPECT_FALSE(thumbnail_for_tab(visuals, "tab::com.google.Chrome::100::2"));
    ::testing::internal::CaptureStderr();
    log_and_reset_counters(visuals);
    // With the lock poisoned the counters cannot be read, and nothing is logged in their place.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DecodeDataUrl, OnlyCanonicalBase64OfARecognisedImageOfBoundedSizeDecodes) {
    const std::string big_png = [] {
        std::string bytes(max_favicon_bytes, 'x');
        // Overwrites the first eight bytes and leaves the length alone, so the image is exactly as
        // large as is allowed.
        bytes.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
        return bytes;
    }();
    auto base64_of = [](const std::string& bytes) {
        // The length that libsodium gives includes room for a terminating zero. It is taken off
        // again below, as it would otherwise become part of the address.
        std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        out.pop_back();  // its terminating zero
        return out;
    };
    struct Case {
        std::string name;
        std::string url;
        std::optional<std::size_t> size;
    };
    // Eight bytes take eleven digits and one padding sign. The last digit carries two spare bits
    // that must be zero: o is 40, or 101000, and passes, while p is 41, or 101001, and sets one of
    // them. Such text would decode to the same bytes, but is refused as not canonical.
    const Case cases[] = {
        {"png", png_uri, 8},
        {"the named type plays no part", "data:text/plain;base64,R0lGODlh", 6},
        {"white space anywhere", "data:image/gif;base64, R0lG\r\nOD\tlh\xc2\xa0", 6},
        {"no comma", "data:image/gif;base64 R0lGODlh", std::nullopt},
        {"missing padding", "data:image/png;base64,iVBORw0KGgo", std::nullopt},
        {"stray trailing bits", "data:image/png;base64,iVBORw0KGgp=", std::nullopt},
        {"text after the padding", "data:image/png;base64,iVBORw0KGgo=A", std::nullopt},
        {"url-safe alphabet", "data:image/png;base64,iVBORw0KGgo-", std::nullopt},
        {"not an image", "data:image/png;base64,YWJj", std::nullopt},
        {"empty", "data:image/png;base64,", std::nullopt},
        {"largest", "data:image/png;base64," + base64_of(big_png), max_favicon_bytes},
        {"one byte too many", "data:image/png;base64," + base64_of(big_png + "x"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ImageRef> image = decode_data_url(c.url);
        // Fatal, because a difference here would make the size check below read an empty optional.
        ASSERT_EQ(image.has_value(), c.size.has_value());
        if (image) {
            ASSERT_NE(image->as_bytes(), nullptr);
            EXPECT_EQ((*image->as_bytes())->size(), *c.size);
        }
    }
}

TEST(RecentWindows, ReportsUpToFortyFiveSecondsOldCount) {
    Instant now = t0;
    // The bridge reads the time through this reference, so assigning to now moves its clock.
    platform_macos::extension_bridge::SharedState bridge([&now] { return now; });
    switcher_core::extension_report::Report report;
    report.reporter_id = "profile-1";
    report.windows = {reported_window(left_bounds, {reported_tab(1, "https://a.example/", png_uri)})};
    ASSERT_FALSE(bridge.store_report(report));
    report.reporter_id = "profile-2";
    // The second reporter sends two windows and the first one, so a count tells whose report is
    // included: 3 for both, 2 for the later one alone.
    report.windows.push_back(report.windows.front());
    now = t0 + 10s;
    ASSERT_FALSE(bridge.store_report(report));
    struct Case {
        Instant at;
        std::size_t windows;
    };
    // At t0 + 45s the reports are 45 s and 35 s old and both count; one nanosecond later the first
    // drops out. At t0 + 55s + 1ns the second has passed its 45 s as well. A report stored later
    // than the present time still counts.
    for (const Case c : {Case{t0 + 45s, 3}, Case{t0 + 45s + 1ns, 2}, Case{t0 + 55s + 1ns, 0}, Case{t0 - 1s, 3}}) {
        SCOPED_TRACE((c.at - t0).count());
        now = c.at;
        // The last case finds all three windows again after the case before it found none, so
        // asking must leave old reports in place and only pass them over.
        EXPECT_EQ(recent_windows(bridge).size(), c.windows);
    }
}

}  // namespace
}  // namespace switcher::tab_visuals
