/*
 * Checks how channel names are read and which manifest address each one leads to, through tables
 * of inputs and expected results. Names outside the known set parse to nothing, while the address
 * lookup falls back to the stable manifest for them.
 */
#include <gtest/gtest.h>

#include "updates/channel.hpp"

namespace updates {
namespace {

TEST(Channel, ParsesTrimmedNamesInAnyCase) {
    // The no-break space case is written as separate literals because a hex escape takes in every
    // hex digit after it, and the d and e of "dev" are such digits.
    const struct {
        const char* text;
        std::optional<std::string> channel;
    } cases[] = {
        {"stable", "stable"},
        {"DEV", "dev"},
        {" Dev ", "dev"},
        {"\tCanary\r\n", "canary"},
        {"\xC2\xA0" "dev" "\xE2\x80\x83", "dev"},  // no-break and em spaces are white space too
        {"de v", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"beta", std::nullopt},
        {"stable2", std::nullopt},
        {"\xC4\xB0stable", std::nullopt},  // only ASCII letters are lower-cased
        {"dev\xff", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_channel(c.text), c.channel) << '"' << c.text << '"';
}

TEST(Channel, EachChannelHasItsManifestAddress) {
    const std::string origin = "https://example.test";
    const struct {
        const char* channel;
        const char* url;
    } cases[] = {
        {"stable", "https://example.test/download/korvel/latest.json"},
        {"dev", "https://example.test/download/korvel/channels/dev/latest.json"},
        {"canary", "https://example.test/download/korvel/channels/canary/latest.json"},
        {" CANARY ", "https://example.test/download/korvel/channels/canary/latest.json"},
        {"nightly", "https://example.test/download/korvel/latest.json"},
        {"", "https://example.test/download/korvel/latest.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(channel_manifest_url(c.channel, origin), c.url) << c.channel;
}

TEST(Channel, TheBuildOriginIsAnHttpsOriginWithoutAPath) {
    const std::string origin = build_download_origin();
    EXPECT_EQ(origin.rfind("https://", 0), 0u) << origin;
    EXPECT_EQ(origin.find('/', 8), std::string::npos) << origin;
    // Without a second argument the build origin is used.
    EXPECT_EQ(channel_manifest_url("dev"), origin + "/download/korvel/channels/dev/latest.json");
    EXPECT_EQ(all_channels(), (std::vector<std::string>{"stable", "dev", "canary"}));
}

}  // namespace
}  // namespace updates
