#include "switcher_core/favicon.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "favicon_url_cases.hpp"

namespace switcher_core::favicon {
namespace {

using namespace std::string_literals;

const char* class_name(FaviconUrlClass c) {
    switch (c) {
        case FaviconUrlClass::Fetch: return "Fetch";
        case FaviconUrlClass::Inline: return "Inline";
        case FaviconUrlClass::Skip: return "Skip";
    }
    return "?";
}

std::string shown(const std::string& s) {
    return s.size() > 80 ? s.substr(0, 60) + "... (" + std::to_string(s.size()) + " bytes)" : s;
}

TEST(FaviconUrl, Classification) {
    for (const auto& c : testing::favicon_url_cases()) {
        EXPECT_EQ(classify_favicon_url(c.url), c.expected)
            << shown(c.url) << " is " << class_name(classify_favicon_url(c.url)) << ", expected " << class_name(c.expected);
    }
}

TEST(FaviconUrl, HostAsTheClassifierReadsIt) {
    struct Case {
        std::string url;
        std::optional<std::string> host;
    };
    const std::vector<Case> cases = {
        {"https://Example.COM:8443/x", "example.com"},
        {"https://example.com.../x", "example.com"},
        {"https://example.com:/x", "example.com"},
        // What the client's parser refuses is not judged at all.
        {"https://example.com:abc/x", std::nullopt},
        {"https://a:1:2/", std::nullopt},
        {"https://", std::nullopt},
        {"https://example.com?q#f", "example.com"},
        {"https://example.com#f/x", "example.com"},
        // A numeric host the parser rewrites into its canonical form is not the host as written.
        {"https://0x8.0x8.0x8.0x8/", std::nullopt},
        {"https://134744072/", std::nullopt},
        {"https://8.8.8.8/", "8.8.8.8"},
        // The parser stops at a zero byte; the address does not.
        {std::string("https://example.com\0@127.0.0.1/", 31), std::nullopt},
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
}  // namespace switcher_core::favicon
