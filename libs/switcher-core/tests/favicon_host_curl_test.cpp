// Cross-checks the favicon host reading against the HTTP client's own URL
// parser (and the C library's address reader, which the resolver uses), so
// that a Fetch decision is always about the host the download would reach.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "favicon_url_cases.hpp"
#include "switcher_core/favicon.hpp"
#include "switcher_core/text.hpp"

namespace switcher_core::favicon {
namespace {

struct CurlRead {
    bool accepted = false;
    std::string host;  // as the client gives it

    // The form the classifier judges: ASCII lower-cased, trailing dots removed.
    std::string judged_host() const {
        std::string text = host;
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        while (!text.empty() && text.back() == '.') text.pop_back();
        return text;
    }
};

// Reads the URL with the flags that a transfer uses for its own address.
CurlRead curl_read(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                                CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return {};
    }
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return {};
    }
    CurlRead read{true, host};
    curl_free(host);
    return read;
}

std::optional<std::uint32_t> dotted_quad(const std::string& host) {
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

// What the C library's resolver reads as a numeric address.
std::optional<std::uint32_t> libc_address(const std::string& host) {
    in_addr address{};
    if (inet_aton(host.c_str(), &address) == 0) return std::nullopt;
    return ntohl(address.s_addr);
}

// An oracle for the refused ranges, from their textual form.
bool oracle_private(std::uint32_t address) {
    static const std::array<std::pair<const char*, int>, 8> ranges{{
        {"0.0.0.0", 8},
        {"10.0.0.0", 8},
        {"100.64.0.0", 10},
        {"127.0.0.0", 8},
        {"169.254.0.0", 16},
        {"172.16.0.0", 12},
        {"192.168.0.0", 16},
        {"255.255.255.255", 32},
    }};
    for (const auto& [network, prefix] : ranges) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
        if ((address & mask) == *dotted_quad(network)) return true;
    }
    return false;
}

bool reaches_private(const std::string& curl_host) {
    if (curl_host.starts_with('[')) return true;  // no IPv6 literal is ever fetched
    const auto quad = dotted_quad(curl_host);
    const auto libc = libc_address(curl_host);
    return (quad && oracle_private(*quad)) || (libc && oracle_private(*libc));
}

class FaviconHostAgainstCurl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    // The reading of `host` agrees with the client's, and whatever the C
    // library would read from it is refused unless it is the same address.
    static void expect_same_reading(const std::string& host) {
        const std::optional<std::uint32_t> ours = read_ipv4_host(host);
        const CurlRead curl = curl_read("http://" + host + "/");
        const std::optional<std::uint32_t> theirs = curl.accepted ? dotted_quad(curl.host) : std::nullopt;
        EXPECT_EQ(ours, theirs) << '"' << host << "\" client read \"" << curl.host << '"';
        if (const auto libc = libc_address(host); libc && libc != ours) {
            EXPECT_FALSE(public_host(host)) << '"' << host << "\" is an address to the C library";
        }
    }
};

TEST_F(FaviconHostAgainstCurl, FetchMeansTheClientReachesTheSamePublicHost) {
    for (const auto& c : testing::favicon_url_cases()) {
        const std::string trimmed(text::trim_white_space(c.url));
        if (classify_favicon_url(c.url) != FaviconUrlClass::Fetch) continue;
        const CurlRead curl = curl_read(trimmed);
        if (!curl.accepted) continue;  // the client refuses it: no request at all
        EXPECT_EQ(std::optional(curl.judged_host()), favicon_url_host(trimmed)) << c.url;
        EXPECT_FALSE(reaches_private(curl.judged_host())) << c.url << " reaches " << curl.host;
    }
}

TEST_F(FaviconHostAgainstCurl, EveryPrivateHostTheClientReadsIsSkipped) {
    int private_reads = 0;
    for (const auto& c : testing::favicon_url_cases()) {
        const CurlRead curl = curl_read(std::string(text::trim_white_space(c.url)));
        if (curl.accepted && (reaches_private(curl.host) || reaches_private(curl.judged_host()))) {
            ++private_reads;
            EXPECT_EQ(classify_favicon_url(c.url), FaviconUrlClass::Skip) << c.url << " reaches " << curl.host;
        }
    }
    // The table must exercise the client's own address reading, not just names.
    EXPECT_GT(private_reads, 40);
}

TEST_F(FaviconHostAgainstCurl, HandWrittenSpellingsReadAlike) {
    for (const char* host : {"127.0.0.1", "127.1", "127.0.1", "2130706433", "0x7f000001", "0X7F000001",
                             "017700000001", "0x7f.1", "0177.0.0.1", "0x7f.0x0.0x0.0x1", "0000000000000000000177.1",
                             "0xa9fea9fe", "0xA9.0xFE.0xA9.0xFE", "0xa9.254.43518", "0", "00", "0x0", "0x", "0x.0xa",
                             "08", "08.1", "019.1", "1.2.3.4.5", "256.1.1.1", "1.256.1.1", "1.1.65536",
                             "1.16777216", "4294967295", "4294967296", "18446744073709551615",
                             "18446744075840258049", "0x10000007f000001", "127.0.0.1.", "127..1", ".1",
                             "0xg", "0x1g", "1a", "example.com", "0x7f.example.com", "8.8.8.8", "134744072"}) {
        expect_same_reading(host);
    }
}

// Every base for every part, for one to four parts, of addresses near and
// inside the refused ranges.
TEST_F(FaviconHostAgainstCurl, GeneratedSpellingsReadAlikeAndPrivateOnesAreSkipped) {
    const std::vector<std::uint32_t> addresses = {0x7F000001, 0x0A010203, 0xA9FEA9FE, 0xAC100001, 0xC0A80101,
                                                  0x64400001, 0x00000000, 0xFFFFFFFF, 0x08080808, 0x01020304,
                                                  0xAC200001, 0x647FFFFF};
    auto spell = [](std::uint64_t value, int base) {
        char buffer[32];
        switch (base) {
            case 0: std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value)); break;
            case 1: std::snprintf(buffer, sizeof buffer, "0%llo", static_cast<unsigned long long>(value)); break;
            case 2: std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value)); break;
            default: std::snprintf(buffer, sizeof buffer, "0X%llX", static_cast<unsigned long long>(value)); break;
        }
        return std::string(buffer);
    };
    int spellings = 0;
    for (const std::uint32_t address : addresses) {
        const std::array<std::uint8_t, 4> b{static_cast<std::uint8_t>(address >> 24),
                                            static_cast<std::uint8_t>(address >> 16),
                                            static_cast<std::uint8_t>(address >> 8),
                                            static_cast<std::uint8_t>(address)};
        for (int parts = 1; parts <= 4; ++parts) {
            std::vector<std::uint64_t> values(b.begin(), b.begin() + (parts - 1));
            values.push_back(address & (parts == 1 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> (8 * (parts - 1)))));
            int combinations = 1;
            for (int i = 0; i < parts; ++i) combinations *= 4;
            for (int combo = 0; combo < combinations; ++combo) {
                std::string host;
                int rest = combo;
                for (std::size_t i = 0; i < values.size(); ++i, rest /= 4) {
                    if (i > 0) host += '.';
                    host += spell(values[i], rest % 4);
                }
                ++spellings;
                expect_same_reading(host);
                EXPECT_EQ(read_ipv4_host(host), address) << host;
                const bool canonical = dotted_quad(host).has_value() && combo == 0 && parts == 4;
                const FaviconUrlClass expected =
                    oracle_private(address) || !canonical ? FaviconUrlClass::Skip : FaviconUrlClass::Fetch;
                EXPECT_EQ(classify_favicon_url("https://" + host + "/favicon.ico"), expected) << host;
            }
        }
    }
    EXPECT_EQ(spellings, 12 * (4 + 16 + 64 + 256));
}

// Random hosts over the characters that matter to a numeric reading.
TEST_F(FaviconHostAgainstCurl, RandomNumericLookingHostsReadAlike) {
    const std::string alphabet = "0123456789abcdefxX.";
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::size_t length = 1 + next() % 14;
        std::string host;
        for (std::size_t k = 0; k < length; ++k) host += alphabet[next() % alphabet.size()];
        expect_same_reading(host);
        if (::testing::Test::HasFailure()) {
            FAIL() << "stopped at \"" << host << '"';
        }
    }
}

}  // namespace
}  // namespace switcher_core::favicon
