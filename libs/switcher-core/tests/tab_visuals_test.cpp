/*
 * Checks the caches that hold tab images and the decisions made around favicons: what type some
 * bytes have, how a favicon URL is classed, and which hosts count as public. The cache tests run
 * short scripts of operations and then look at the surviving keys, the counters and the tick;
 * ThumbnailStore is held to the same rules with a browser and URL pair as its key. The remaining
 * tests walk tables of inputs, from URL to host, from host text to IPv4 number, and from number to
 * private or not. Each cache test builds its own cache or store, so no state passes between them.
 */
#include "switcher_core/tab_visuals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "favicon_url_cases.hpp"

namespace switcher_core::tab_visuals {
namespace {

using image_ref::ImageRef;
using namespace std::string_literals;

// Gives readable names to failure messages. The switch has no default, so a compiler that warns
// about unhandled enumerators can point at a new one; the "?" covers a value outside the listed
// cases.
const char* class_name(FaviconUrlClass c) {
    switch (c) {
        case FaviconUrlClass::Fetch: return "Fetch";
        case FaviconUrlClass::Inline: return "Inline";
        case FaviconUrlClass::Skip: return "Skip";
    }
    return "?";
}

// Keeps long URLs from flooding a failure message: a string of 81 bytes prints as its first 60
// bytes and "... (81 bytes)", while one of 80 bytes prints whole. Lengths are in bytes, so the cut
// can fall inside a UTF-8 character.
std::string shown(const std::string& s) {
    return s.size() > 80 ? s.substr(0, 60) + "... (" + std::to_string(s.size()) + " bytes)" : s;
}

// Runs a script of cache operations: "i:k" inserts k (value = the step
// number), "g:k" gets, "p:k" peeks.
std::set<std::string> run_script(LruCache<std::string, int>& cache, const std::vector<std::string>& script) {
    // Moves on inserts only, so the script i:a, g:a, i:b stores 1 under a and 2 under b.
    int step = 0;
    for (const std::string& op : script) {
        // Skips the letter and the colon. An operation of fewer than two characters makes substr
        // throw, which fails the test.
        const std::string key = op.substr(2);
        switch (op[0]) {
            case 'i': cache.insert(key, ++step); break;
            case 'g': cache.get(key); break;
            case 'p': cache.peek(key); break;
            default: ADD_FAILURE() << "bad op " << op;
        }
    }
    // Looks with peek, because get would count a hit or miss and advance the tick, and the caller
    // compares both after this returns. Only the keys a to e are probed; a script that inserts
    // another key needs it added here, or it goes unseen.
    std::set<std::string> kept;
    for (const char* k : {"a", "b", "c", "d", "e"}) {
        if (cache.peek(k) != nullptr) kept.insert(k);
    }
    return kept;
}

TEST(LruCache, EvictionOrderAndCounters) {
    struct Case {
        const char* name;
        std::size_t capacity;
        std::vector<std::string> script;
        std::set<std::string> kept;
        // In the order hits, misses, evictions.
        CacheCounters counters;
        // Inserts and gets add one each, whether they find the key or not; peeks add nothing.
        std::uint64_t tick;
    };
    // In "several evictions" with capacity 2, c pushes out a, the read of b makes c the oldest, d
    // pushes out c, and e pushes out b. That leaves d and e with 1 hit, 3 evictions and 6 ticks.
    // Capacity zero acts like one: inserting b evicts a, but b itself stays.
    const std::vector<Case> cases = {
        {"fills up to capacity", 3, {"i:a", "i:b", "i:c"}, {"a", "b", "c"}, {0, 0, 0}, 3},
        {"new key evicts the oldest insertion", 3, {"i:a", "i:b", "i:c", "i:d"}, {"b", "c", "d"}, {0, 0, 1}, 4},
        {"a read protects an entry", 3, {"i:a", "i:b", "i:c", "g:a", "i:d"}, {"a", "c", "d"}, {1, 0, 1}, 5},
        {"a write protects an entry", 3, {"i:a", "i:b", "i:c", "i:a", "i:d"}, {"a", "c", "d"}, {0, 0, 1}, 5},
        {"re-inserting a key never evicts", 3, {"i:a", "i:b", "i:c", "i:b", "i:b"}, {"a", "b", "c"}, {0, 0, 0}, 5},
        {"a miss counts and advances the tick", 2, {"i:a", "g:z", "g:z"}, {"a"}, {0, 2, 0}, 3},
        {"peek neither counts nor protects", 2, {"i:a", "i:b", "p:a", "i:c"}, {"b", "c"}, {0, 0, 1}, 3},
        {"several evictions", 2, {"i:a", "i:b", "i:c", "g:b", "i:d", "i:e"}, {"d", "e"}, {1, 0, 3}, 6},
        {"capacity one", 1, {"i:a", "g:a", "i:b", "g:a"}, {"b"}, {1, 1, 1}, 4},
        {"capacity zero still holds the latest", 0, {"i:a", "i:b"}, {"b"}, {0, 0, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, or the entries and counters of one script would leak into the
        // next.
        LruCache<std::string, int> cache(c.capacity);
        EXPECT_EQ(run_script(cache, c.script), c.kept);
        EXPECT_EQ(cache.counters(), c.counters);
        EXPECT_EQ(cache.tick(), c.tick);
    }
}

TEST(LruCache, GetReturnsTheStoredValueAndInsertReplacesIt) {
    LruCache<std::string, std::string> cache(favicon_capacity);
    EXPECT_EQ(cache.get("u"), nullptr);
    cache.insert("u", "first");
    cache.insert("u", "second");
    ASSERT_NE(cache.get("u"), nullptr);
    EXPECT_EQ(*cache.get("u"), "second");
    *cache.get("u") = "changed in place";
    // Reading the change back shows that get points at the stored value itself and not at a copy.
    EXPECT_EQ(*cache.peek("u"), "changed in place");
    EXPECT_EQ(cache.size(), 1u);
    // The first get found nothing, which is the one miss. The three later gets, two inside
    // assertion macros and one used for the write, are the hits. The second insert replaced a
    // value, which is no eviction. Taking the counters also resets them, as the next check shows.
    EXPECT_EQ(cache.take_counters(), (CacheCounters{3, 1, 0}));
    EXPECT_EQ(cache.counters(), (CacheCounters{}));
}

TEST(LruCache, FullCacheOfTwoHundredDropsTheLeastRecentlyUsed) {
    // The loops and the size check below assume that thumbnail_capacity is 200; another value
    // needs other numbers here.
    LruCache<int, int> cache(thumbnail_capacity);
    for (int i = 0; i < 200; ++i) cache.insert(i, i);
    // Touch everything except 57, in an order that leaves 57 the oldest.
    for (int i = 199; i >= 0; --i) {
        if (i != 57) cache.get(i);
    }
    cache.insert(57, -1);  // existing key: no eviction
    EXPECT_EQ(cache.counters().evictions, 0u);
    cache.insert(1000, 1000);  // evicts 199, the oldest read after 57 was rewritten
    EXPECT_EQ(cache.counters().evictions, 1u);
    EXPECT_EQ(cache.size(), 200u);
    // Peek leaves order and counters alone, so these checks do not influence one another.
    EXPECT_EQ(cache.peek(199), nullptr);
    EXPECT_NE(cache.peek(57), nullptr);
    EXPECT_NE(cache.peek(1000), nullptr);
}

ImageRef bytes_image(std::vector<std::uint8_t> data) { return ImageRef::bytes(std::move(data)); }

TEST(ThumbnailStore, KeysAreBrowserAndUrl) {
    ThumbnailStore store(thumbnail_capacity);
    store.insert({"com.google.Chrome", "https://a.example/"}, bytes_image({1}));
    store.insert({"com.brave.Browser", "https://a.example/"}, bytes_image({2}));
    EXPECT_EQ(store.size(), 2u);
    // The expected image is built separately, so this comparison goes by content; whether the
    // bytes are shared is a matter for the next test.
    EXPECT_EQ(store.get("com.google.Chrome", "https://a.example/"), bytes_image({1}));
    EXPECT_EQ(store.get("com.brave.Browser", "https://a.example/"), bytes_image({2}));
    EXPECT_EQ(store.get("com.google.Chrome", "https://A.example/"), std::nullopt);
    EXPECT_EQ(store.get("com.google.chrome", "https://a.example/"), std::nullopt);
    // Both lookups with different letter case missed, so neither the browser id nor the URL is
    // folded. The tick of 6 is two inserts plus four gets.
    EXPECT_EQ(store.counters(), (CacheCounters{2, 2, 0}));
    EXPECT_EQ(store.tick(), 6u);
}

TEST(ThumbnailStore, GetSharesTheStoredBytes) {
    ThumbnailStore store(2);
    store.insert({"b", "u"}, bytes_image({0x89, 0x50}));
    const auto first = store.get("b", "u");
    const auto second = store.get("b", "u");
    ASSERT_TRUE(first && second);
    ASSERT_NE(first->as_bytes(), nullptr);
    // Compares the addresses of the buffers, not their content: two reads must lead to the same
    // bytes in memory, since a copy per read would pass a plain equality check.
    EXPECT_EQ(first->as_bytes()->get(), second->as_bytes()->get());
}

TEST(ThumbnailStore, EvictsTheLeastRecentlyUsedTab) {
    ThumbnailStore store(2);
    store.insert({"b", "1"}, bytes_image({1}));
    store.insert({"b", "2"}, bytes_image({2}));
    store.get("b", "1");
    store.insert({"b", "3"}, bytes_image({3}));
    EXPECT_TRUE(store.get("b", "1"));
    EXPECT_FALSE(store.get("b", "2"));
    EXPECT_TRUE(store.get("b", "3"));
    // Tab 1 is hit before and after the eviction and tab 3 once, which makes three hits; the
    // lookup of the evicted tab 2 is the miss.
    EXPECT_EQ(store.counters(), (CacheCounters{3, 1, 1}));
}

TEST(ThumbnailStore, RetainCountsRemovalsAsEvictionsOnly) {
    ThumbnailStore store(thumbnail_capacity);
    store.insert({"chrome", "https://kept/"}, bytes_image({1}));
    store.insert({"chrome", "https://closed/"}, bytes_image({2}));
    store.insert({"chrome", "https://closed-too/"}, bytes_image({3}));
    store.insert({"brave", "https://closed/"}, bytes_image({4}));
    store.get("chrome", "https://kept/");
    store.get("chrome", "https://missing/");
    // Stands at 6 here, four inserts plus two gets, and is saved to show that retain does not
    // advance it.
    const std::uint64_t tick = store.tick();

    // The predicate says which keys stay. It drops the two closed chrome tabs but keeps the brave
    // entry with the same URL, so the browser has to be part of the decision.
    const std::size_t removed =
        store.retain([](const ThumbKey& key) { return key.browser_id != "chrome" || key.url == "https://kept/"; });

    EXPECT_EQ(removed, 2u);
    EXPECT_EQ(store.counters(), (CacheCounters{1, 1, 2}));
    EXPECT_EQ(store.tick(), tick);
    EXPECT_EQ(store.size(), 2u);
    EXPECT_TRUE(store.get("brave", "https://closed/"));
    EXPECT_FALSE(store.get("chrome", "https://closed/"));

    // One more hit and one more miss came from the two lookups above, while the two evictions are
    // still those made by retain.
    EXPECT_EQ(store.take_counters(), (CacheCounters{2, 2, 2}));
    EXPECT_EQ(store.counters(), (CacheCounters{}));
}

// Takes its length from the list, so zero bytes are kept, which a string built from a plain
// literal would lose from the first zero on.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(SniffImageMime, ContentDecidesTheType) {
    const std::string png_signature = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::string data;
        // Empty when the bytes match no known type.
        std::optional<std::string_view> mime;
    };
    // Literals that must carry zero bytes have the s suffix: "RIFF\0\0\0\0WEBP"s is twelve bytes
    // long, without the suffix it would be four. The XML cases pin the search window of 512 bytes.
    // "<?xml?>" takes 7 bytes, so 501 spaces put the end of "<svg" exactly at byte 512 and it is
    // found; with 502 spaces only "<sv" lies inside and the result is empty.
    const std::vector<Case> cases = {
        {"png signature and data", png_signature + "\0\0\0\rIHDR"s, "image/png"},
        {"png signature alone", png_signature, "image/png"},
        {"png signature cut to seven bytes", png_signature.substr(0, 7), std::nullopt},
        {"png with one wrong byte", bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0B, 0, 0}), std::nullopt},
        {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}) + "JFIF", "image/jpeg"},
        {"jpeg three bytes", bytes({0xFF, 0xD8, 0xFF}), "image/jpeg"},
        {"jpeg two bytes", bytes({0xFF, 0xD8}), std::nullopt},
        {"gif87a", "GIF87a\x01\x00", "image/gif"},
        {"gif89a", "GIF89a", "image/gif"},
        {"gif88a", "GIF88a\x01\x00", std::nullopt},
        {"gif lower case", "gif89a", std::nullopt},
        {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"webp twelve bytes", "RIFF\0\0\0\0WEBP"s, "image/webp"},
        {"riff wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, std::nullopt},
        {"webp cut to eleven bytes", "RIFF\0\0\0\0WEB"s, std::nullopt},
        {"ico", bytes({0x00, 0x00, 0x01, 0x00, 0x01, 0x00}), "image/x-icon"},
        {"cursor is not an icon", bytes({0x00, 0x00, 0x02, 0x00, 0x01, 0x00}), std::nullopt},
        {"bmp", "BM\x36\x00", "image/bmp"},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        {"svg after bom and white space", bom + " \t\r\n<svg/>", "image/svg+xml"},
        {"svg after two boms", bom + bom + "<svg/>", "image/svg+xml"},
        {"svg after unicode white space", "\xC2\xA0\xE2\x80\x83\xE3\x80\x80<svg/>", "image/svg+xml"},
        {"xml prolog then svg", bom + "  <?xml version=\"1.0\"?>\n<!-- x -->\n<svg/>", "image/svg+xml"},
        {"xml prolog without svg", "<?xml version=\"1.0\"?><html/>", std::nullopt},
        {"xml prolog, svg after 512 bytes", "<?xml version=\"1.0\"?>" + std::string(600, ' ') + "<svg/>", std::nullopt},
        {"xml prolog, svg ending at byte 512",
         "<?xml?>" + std::string(512 - 7 - 4, ' ') + "<svg", "image/svg+xml"},
        {"xml prolog, svg cut at byte 512", "<?xml?>" + std::string(512 - 7 - 3, ' ') + "<svg", std::nullopt},
        {"bom after white space", " " + bom + "<svg/>", std::nullopt},
        {"svg in capitals", "<SVG/>", std::nullopt},
        {"html", "<!DOCTYPE html><html><svg/></html>", std::nullopt},
        {"bare xml prolog", "<?xml", std::nullopt},
        {"invalid utf-8 before svg", "\xFF<svg/>", std::nullopt},
        {"empty", "", std::nullopt},
        {"garbage", "not an image at all", std::nullopt},
        {"json error body", "{\"error\":\"not found\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sniff_image_mime(c.data), c.mime) << c.name;
    }
}

TEST(FaviconUrl, Classification) {
    for (const auto& c : testing::favicon_url_cases()) {
        // The streamed part, with its second call of the classifier, runs only when the comparison
        // fails.
        EXPECT_EQ(classify_favicon_url(c.url), c.expected)
            << shown(c.url) << " is " << class_name(classify_favicon_url(c.url)) << ", expected " << class_name(c.expected);
    }
}

TEST(FaviconUrl, HostAsTheClassifierReadsIt) {
    struct Case {
        std::string url;
        std::optional<std::string> host;
    };
    // Only what follows the last colon can be a port, and only if it is empty or all digits:
    // "a:1:2" gives "a:1", while "example.com:abc" stays whole. Capitals are lowered and trailing
    // dots dropped.
    const std::vector<Case> cases = {
        {"https://Example.COM:8443/x", "example.com"},
        {"https://example.com.../x", "example.com"},
        {"https://example.com:/x", "example.com"},
        {"https://example.com:abc/x", "example.com:abc"},
        {"https://a:1:2/", "a:1"},
        {"https://example.com?q#f", "example.com"},
        {"https://example.com#f/x", "example.com"},
        {"https://", ""},
        {"https://u@example.com/", std::nullopt},
        {"https://[::1]/", std::nullopt},
        {"ftp://example.com/", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(favicon_url_host(c.url), c.host) << c.url;
    }
}

TEST(PublicHost, TakesLowerCaseWithoutTrailingDotsAndIsRobustToOthers) {
    struct Case {
        std::string host;
        bool allowed;
    };
    // "127.0.0.1." must be refused here although read_ipv4_host gives nothing for that spelling,
    // so the trailing dot may not hide an address. The zero-width space stands in a literal of its
    // own because a hex escape takes in all hex digits that follow, and the "e" of "example" is
    // one.
    const std::vector<Case> cases = {
        {"example.com", true},
        {"EXAMPLE.COM", true},
        {"example.com.", true},
        {"8.8.8.8", true},
        {"LOCALHOST", false},
        {"localhost...", false},
        {"127.0.0.1.", false},
        {"", false},
        {"...", false},
        {"exa\x01mple.com", false},
        {"example.com\xC2\x9F", false},
        {"example.com\xE2\x80\xA8", false},
        {"\xE2\x80\x8B" "example.com", false},  // zero-width space: not white space, still refused
        {"a:b", false},
        {"example.com/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(public_host(c.host), c.allowed) << '"' << c.host << '"';
    }
}

// A host has one to four parts, each decimal, octal with a leading 0, or hex with 0x, and the last
// part fills all bytes that remain. In "169.254.43518" the last part is 0xA9FE and covers two
// bytes, giving 0xA9FEA9FE; "1.1.65536" needs more than two bytes and is refused.
TEST(ReadIpv4Host, Spellings) {
    struct Case {
        std::string host;
        std::optional<std::uint32_t> address;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", 0x7F000001},
        {"127.1", 0x7F000001},
        {"127.0.1", 0x7F000001},
        {"2130706433", 0x7F000001},
        {"0x7f000001", 0x7F000001},
        {"0X7F000001", 0x7F000001},
        {"017700000001", 0x7F000001},
        {"0x7f.0.0.1", 0x7F000001},
        {"0177.0.0.01", 0x7F000001},
        {"0x7f.0x0.0x0.0x1", 0x7F000001},
        {"00000000000000000000000000000177.1", 0x7F000001},
        {"169.254.43518", 0xA9FEA9FE},
        {"0xa9.254.0xa9fe", 0xA9FEA9FE},
        {"0", 0},
        {"00", 0},
        {"0x0", 0},
        {"4294967295", 0xFFFFFFFF},
        {"255.16777215", 0xFFFFFFFF},
        {"255.255.65535", 0xFFFFFFFF},
        {"4294967296", std::nullopt},
        {"256.1", std::nullopt},
        {"1.16777216", std::nullopt},
        {"1.1.65536", std::nullopt},
        {"1.1.1.256", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"127.0.0.1.", std::nullopt},
        {".127.0.0.1", std::nullopt},
        {"127..1", std::nullopt},
        {"08", std::nullopt},
        {"019.1", std::nullopt},
        {"0x", std::nullopt},
        {"0x.1", std::nullopt},
        {"0xg", std::nullopt},
        {"0x1g", std::nullopt},
        {"1a", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"", std::nullopt},
        {"18446744075840258049", std::nullopt},
        {"0x10000007f000001", std::nullopt},
        {"example.com", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_ipv4_host(c.host), c.address) << '"' << c.host << '"';
    }
}

TEST(IsPrivateIpv4, RangeEdges) {
    struct Case {
        std::uint32_t address;
        bool is_private;
    };
    const std::vector<Case> cases = {
        {0x00000000, true},  {0x00FFFFFF, true},  {0x01000000, false}, {0x09FFFFFF, false}, {0x0A000000, true},
        {0x0AFFFFFF, true},  {0x0B000000, false}, {0x643FFFFF, false}, {0x64400000, true},  {0x647FFFFF, true},
        {0x64800000, false}, {0x7EFFFFFF, false}, {0x7F000000, true},  {0x7FFFFFFF, true},  {0x80000000, false},
        {0xA9FDFFFF, false}, {0xA9FE0000, true},  {0xA9FEFFFF, true},  {0xA9FF0000, false}, {0xAC0FFFFF, false},
        {0xAC100000, true},  {0xAC1FFFFF, true},  {0xAC200000, false}, {0xC0A7FFFF, false}, {0xC0A80000, true},
        {0xC0A8FFFF, true},  {0xC0A90000, false}, {0xFFFFFFFE, false}, {0xFFFFFFFF, true},  {0x08080808, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_private_ipv4(c.address), c.is_private) << std::hex << c.address;
    }
}

}  // namespace
}  // namespace switcher_core::tab_visuals
