/*
 * Pins down the ordering and the parsing of version strings through three tests. Two run a table
 * of inputs, one against version_le and one against parse_version, and the third parses valid
 * texts, checks the fields and writes the version back out. The parser refuses a leading "v" that
 * the ordering ignores, so the tables need different expectations for the same text.
 */
#include <gtest/gtest.h>

#include "updates/version.hpp"

namespace updates {
namespace {

// One row expects version_le(a, b) to equal le. Equal versions also give true, so a strict order
// shows only when the swapped pair is listed with false: "1.0.0" against "1.0.0+build" is true,
// and the reverse is false.
struct LeCase {
    const char* a;
    const char* b;
    bool le;
};

TEST(VersionLe, OrdersVersionsAndFallsBackToBytes) {
    const LeCase cases[] = {
        {"v1.2.3", "1.2.3", true},
        {"1.2.3", "v1.2.3", true},
        {"1.2.10", "1.2.9", false},
        {"1.2.9", "1.2.10", true},
        {"1.0.0-beta", "1.0.0", true},
        {"1.0.0", "1.0.0-beta", false},
        {"vv2.0.0", "2.0.0", true},
        {"1.0", "1.0.1", true},      // not a version: "1.0" is a prefix of "1.0.1"
        {"V2.0.0", "2.0.0", false},  // an upper-case V stays, and 'V' sorts after '2'
        {"2.0.0", "V2.0.0", true},
        {"0.2.25", "0.2.25", true},
        {"garbage", "garbage", true},
        {"10.0.0", "9.0.0", false},  // numeric, where the bytes would say otherwise
        {"1.0.0-alpha", "1.0.0-alpha.1", true},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", true},
        {"1.0.0-alpha.beta", "1.0.0-beta", true},
        {"1.0.0-beta.2", "1.0.0-beta.11", true},
        {"1.0.0-beta.11", "1.0.0-rc.1", true},
        {"1.0.0-rc.1", "1.0.0", true},
        {"1.0.0-beta.11", "1.0.0-beta.2", false},
        {"1.0.0-2", "1.0.0-10", true},      // numeric identifiers compare as numbers
        {"1.0.0-10", "1.0.0-2", false},
        {"1.0.0-999", "1.0.0-a", true},     // numbers rank below letters
        {"1.0.0+build.1", "1.0.0+build.2", true},
        {"1.0.0+build.2", "1.0.0+build.1", false},  // build metadata breaks ties: not equal
        {"1.0.0", "1.0.0+build", true},
        {"1.0.0+build", "1.0.0", false},
        {"18446744073709551615.0.0", "18446744073709551614.0.0", false},
        {"18446744073709551616.0.0", "2.0.0", true},  // past 64 bits: bytes, '1' < '2'
        {"01.0.0", "1.0.0", true},                    // a leading zero: bytes, '0' < '1'
        {"", "0.0.0", true},
    };
    // The streamed pair names the failing row, since every row shares this one line. EXPECT lets
    // the remaining rows run after a failure.
    for (const auto& c : cases) EXPECT_EQ(version_le(c.a, c.b), c.le) << c.a << " <= " << c.b;
}

TEST(VersionParse, AcceptsOnlyStrictSemanticVersions) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"0.0.0", true},
        {"1.2.3", true},
        {"1.2.3-alpha.1-x", true},
        {"1.2.3+001.sha-5114f85", true},  // build identifiers may have leading zeros
        {"1.2.3-0.a", true},
        {"1.2.3-rc.1+build.5", true},
        {"1.2", false},
        {"1.2.3.4", false},
        {"1.2.3-", false},
        {"1.2.3+", false},
        {"1.2.3-a..b", false},
        {"1.2.3-01", false},  // numeric pre-release with a leading zero
        {"01.2.3", false},
        {"1.02.3", false},
        {"v1.2.3", false},
        {" 1.2.3", false},
        {"1.2.3 ", false},
        {"1.2.3-a_b", false},
        {"1.2.3+a+b", false},
        {"-1.2.3", false},
        {"1..3", false},
        {"", false},
        {"99999999999999999999.0.0", false},
    };
    // The quotes make a leading or trailing blank, or an empty text, visible in the failure
    // message.
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << '"' << c.text << '"';
}

TEST(VersionParse, WritesBackWhatItRead) {
    for (const char* text : {"0.2.25", "1.0.0-beta.2", "2.1.0+exp.sha.5114f85", "1.0.0-rc.1+build.01"}) {
        const auto v = parse_version(text);
        // ASSERT leaves the test here when parsing fails, so the empty optional is never
        // dereferenced below.
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->to_string(), text);
    }
    const auto v = parse_version("3.14.159-pre.7+b");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 3u);
    EXPECT_EQ(v->minor, 14u);
    EXPECT_EQ(v->patch, 159u);
    // Identifiers stay text, even numeric ones, and lose their "-" and dots. The outer parentheses
    // keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(v->pre, (std::vector<std::string>{"pre", "7"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace updates
