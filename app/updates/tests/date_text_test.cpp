/*
 * Checks the way from an RFC 3339 string to display text. parse_rfc3339 turns the string into a
 * ReleaseDate that holds UTC seconds, nanoseconds and the offset in seconds, and date_text applies
 * the offset again to write the local time. A string that is refused gives an empty result, so the
 * tests assert on the result before they dereference it.
 */
#include <gtest/gtest.h>

#include "updates/date_text.hpp"

namespace updates {
namespace {

TEST(DateText, WritesTheLocalTimeAtItsOffset) {
    // The hour loses its leading zero, the offset gains seconds, and the fraction drops trailing
    // zeros but keeps at least one digit: .100 becomes .1, and no fraction becomes .0.
    const struct {
        const char* rfc3339;
        const char* text;
    } cases[] = {
        {"2025-03-04T09:05:07.25+01:00", "2025-03-04 9:05:07.25 +01:00:00"},
        {"2025-03-04T12:00:00Z", "2025-03-04 12:00:00.0 +00:00:00"},
        {"2025-03-04T00:00:00.000000001Z", "2025-03-04 0:00:00.000000001 +00:00:00"},
        {"2025-03-04T23:59:59.5-05:30", "2025-03-04 23:59:59.5 -05:30:00"},
        {"2024-02-29T10:11:12.100z", "2024-02-29 10:11:12.1 +00:00:00"},
        {"1999-12-31t23:59:59+23:59", "1999-12-31 23:59:59.0 +23:59:00"},
        {"0001-01-01T00:00:00-00:30", "0001-01-01 0:00:00.0 -00:30:00"},
        {"9999-12-31T23:59:59.999999999+00:00", "9999-12-31 23:59:59.999999999 +00:00:00"},
    };
    for (const auto& c : cases) {
        const auto date = parse_rfc3339(c.rfc3339);
        ASSERT_TRUE(date) << c.rfc3339;
        EXPECT_EQ(date_text(*date), c.text) << c.rfc3339;
    }
}

TEST(DateText, KeepsTheInstantAndTheOffset) {
    const auto date = parse_rfc3339("2025-03-04T09:05:07.25+01:00");
    ASSERT_TRUE(date);
    // 09:05:07 at +01:00 is 08:05:07 UTC, so the stored seconds are 3600 less than the local
    // reading; .25 becomes 250'000'000 nanoseconds.
    EXPECT_EQ(*date, (ReleaseDate{1'741'075'507, 250'000'000, 3600}));
    const auto west = parse_rfc3339("1970-01-01T00:00:00-01:00");
    ASSERT_TRUE(west);
    // Midnight at -01:00 is 01:00 UTC, 3600 seconds after the epoch.
    EXPECT_EQ(*west, (ReleaseDate{3600, 0, -3600}));
    // An instant before 1970 west of UTC still shows its own local day.
    EXPECT_EQ(date_text(ReleaseDate{-1, 0, -3600}), "1969-12-31 22:59:59.0 -01:00:00");
}

TEST(DateText, RefusesWhatIsNotAnRfc3339Date) {
    for (const char* text : {
             "",
             "2025-03-04",
             "2025-03-04 09:05:07Z",       // a space for the T
             "2025-03-04T09:05:07",        // no offset
             "2025-13-04T09:05:07Z",       // month 13
             "2025-02-29T09:05:07Z",       // not a leap year
             "2025-04-31T09:05:07Z",
             "2025-03-00T09:05:07Z",
             "2025-03-04T24:00:00Z",
             "2025-03-04T23:60:00Z",
             "2025-03-04T23:59:60Z",       // no leap seconds
             "2025-03-04T09:05:07.Z",
             "2025-03-04T09:05:07.1234567891Z",  // ten fraction digits
             "2025-03-04T09:05:07+24:00",
             "2025-03-04T09:05:07+01:60",
             "2025-03-04T09:05:07+0100",
             "2025-03-04T09:05:07Z ",
             "+2025-03-04T09:05:07Z",
             "2025-3-04T09:05:07Z",
             "２025-03-04T09:05:07Z",
         })
        EXPECT_FALSE(parse_rfc3339(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace updates
