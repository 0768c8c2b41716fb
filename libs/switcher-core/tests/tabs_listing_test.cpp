/*
 * Checks how the text output of a tab listing script becomes a list of tabs. The text is split
 * into records and the records into fields; a malformed record is dropped without harming its
 * neighbours, while malformed bounds only cost the tab its bounds. The helpers build such text,
 * and two parameterised suites run one table for the record rules and one for the bounds rules.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "switcher_core/tabs.hpp"

namespace {

using switcher_core::tabs::BrowserTab;
using switcher_core::tabs::parse_osa_tabs;
using switcher_core::tabs::TabBounds;

// Control characters serve as separators so that commas, blanks and line breaks inside titles or
// URLs do not split a record.
constexpr char RS = '\x1E';
constexpr char US = '\x1F';

// Joins fields with US and ends the record with RS.
std::string record(std::initializer_list<std::string_view> fields) {
    // The separator goes before every field but the first, so empty fields keep their place: "1",
    // "", "2" has two separators in a row.
    std::string out;
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) out.push_back(US);
        out.append(f);
        first = false;
    }
    out.push_back(RS);
    return out;
}

TEST(TabListing, FullRecordGivesEveryField) {
    const auto tabs = parse_osa_tabs("com.google.Chrome",
                                     record({"12", "News", "2", "1", "Docs", "https://docs.example", "10,20,110,220"}) + "\n");
    ASSERT_EQ(tabs.size(), 1u);
    const BrowserTab& t = tabs[0];
    EXPECT_EQ(t.browser_id, "com.google.Chrome");
    EXPECT_EQ(t.window_id, "12");
    EXPECT_EQ(t.window_name, "News");
    EXPECT_EQ(t.index, 2u);
    EXPECT_TRUE(t.active);
    EXPECT_EQ(t.title, "Docs");
    EXPECT_EQ(t.url, "https://docs.example");
    // The text holds left, top, right and bottom, the result holds position and size: 110 - 10
    // gives width 100 and 220 - 20 gives height 200.
    EXPECT_EQ(t.bounds, (TabBounds{10, 20, 100, 200}));
}

// Pieces that are empty, or hold nothing but line breaks, are no records and must not turn into
// blank tabs.
TEST(TabListing, OutputsWithoutRecordsGiveNothing) {
    for (std::string out : {std::string(), std::string(3, RS), std::string("\n"), std::string("\r\n") + RS + "\n"})
        EXPECT_TRUE(parse_osa_tabs("b", out).empty()) << testing::PrintToString(out);
}

TEST(TabListing, EveryRecordInOrderLastOneWithoutSeparator) {
    std::string out = record({"1", "A", "1", "0", "t1", "u1", ""}) + "\r\n" + record({"1", "A", "2", "1", "t2", "u2", ""});
    // The separator is wrapped in a string because adding a char to a literal would move a pointer
    // and not join text. This record also has just six fields, with no bounds.
    out += "2" + std::string(1, US) + "B" + US + "1" + US + "0" + US + "t3" + US + "u3";  // no RS
    const auto tabs = parse_osa_tabs("b", out);
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].title, "t1");
    EXPECT_EQ(tabs[1].title, "t2");
    EXPECT_EQ(tabs[2].title, "t3");
    EXPECT_EQ(tabs[2].window_id, "2");
}

struct RecordCase {
    // Becomes part of the test name, so it must be unique in its table and made of letters, digits
    // and underscores.
    const char* name;
    std::string piece;
    // When false, the fields below are not compared, and their defaults only fill the row.
    bool gives_tab;
    // Counts from 1 up to the largest 64-bit value. Blanks around it, one plus sign and leading
    // zeros are accepted; 0, a minus sign or one more than the maximum drops the record.
    std::uint64_t index = 0;
    // True for "1" or "true" with blanks trimmed; "TRUE" and "yes" give false but keep the tab.
    bool active = false;
    std::string url = {};
    std::optional<TabBounds> bounds = std::nullopt;
    std::string window_id = "w";
};

// Leaves off the closing RS, which the test adds itself, so that a case can put line breaks or
// blanks around the record.
std::string fields(std::initializer_list<std::string_view> f) {
    std::string r = record(f);
    r.pop_back();
    return r;
}

class TabListingRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(TabListingRecord, FollowsTheRecordRule) {
    const RecordCase& c = GetParam();
    // Good records on both sides show that a bad one is dropped alone.
    const std::string out = record({"x", "", "1", "0", "before", "b"}) + c.piece + RS + record({"y", "", "1", "0", "after", "a"});
    const auto tabs = parse_osa_tabs("com.example", out);
    // Fatal on a mismatch, because tabs[1] below is the middle record only when all three are
    // there.
    ASSERT_EQ(tabs.size(), c.gives_tab ? 3u : 2u);
    EXPECT_EQ(tabs.front().title, "before");
    EXPECT_EQ(tabs.back().title, "after");
    if (!c.gives_tab) return;
    const BrowserTab& t = tabs[1];
    EXPECT_EQ(t.window_id, c.window_id);
    EXPECT_EQ(t.index, c.index);
    EXPECT_EQ(t.active, c.active);
    EXPECT_EQ(t.url, c.url);
    EXPECT_EQ(t.bounds, c.bounds);
}

// A string, so that it can be joined to literals in the table below.
const std::string us(1, US);

INSTANTIATE_TEST_SUITE_P(
    Cases, TabListingRecord,
    testing::Values(
        RecordCase{"FiveFields", fields({"w", "n", "1", "1", "t"}), false},
        RecordCase{"SixFieldsNoBounds", fields({"w", "n", "1", "1", "t", "u"}), true, 1, true, "u"},
        RecordCase{"EmptyBoundsField", fields({"w", "n", "1", "0", "t", "u", ""}), true, 1, false, "u"},
        RecordCase{"BoundsNotNumbers", fields({"w", "n", "1", "0", "t", "u", "a,b,c,d"}), true, 1, false, "u"},
        RecordCase{"EightFieldsJoinUrl", fields({"w", "n", "3", "0", "t", "u1", "1,2,3,4", "u3"}), true, 3, false,
                   "u1" + us + "1,2,3,4" + us + "u3", TabBounds{1, 2, 2, 2}},
        RecordCase{"IndexZero", fields({"w", "n", "0", "1", "t", "u"}), false},
        RecordCase{"IndexNotNumber", fields({"w", "n", "x1", "1", "t", "u"}), false},
        RecordCase{"IndexEmpty", fields({"w", "n", "", "1", "t", "u"}), false},
        RecordCase{"IndexLonePlus", fields({"w", "n", "+", "1", "t", "u"}), false},
        RecordCase{"IndexNegative", fields({"w", "n", "-1", "1", "t", "u"}), false},
        RecordCase{"IndexTwoPlus", fields({"w", "n", "++1", "1", "t", "u"}), false},
        RecordCase{"IndexOverflow", fields({"w", "n", "18446744073709551616", "1", "t", "u"}), false},
        RecordCase{"IndexMax", fields({"w", "n", "18446744073709551615", "0", "t", "u"}), true,
                   18446744073709551615ull, false, "u"},
        RecordCase{"IndexLeadingZeros", fields({"w", "n", "007", "0", "t", "u"}), true, 7, false, "u"},
        RecordCase{"IndexPlusWithBlanks", fields({"w", "n", " +3\t", "0", "t", "u"}), true, 3, false, "u"},
        RecordCase{"IndexNoBreakSpace", fields({"w", "n", "\u00A04\u2003", "0", "t", "u"}), true, 4, false, "u"},
        RecordCase{"WindowIdBlank", fields({" \t\u3000", "n", "1", "1", "t", "u"}), false},
        RecordCase{"WindowIdTrimmed", fields({"  42 ", "n", "1", "0", "t", "u"}), true, 1, false, "u", std::nullopt,
                   "42"},
        RecordCase{"ActiveTrueBlanks", fields({"w", "n", "1", " true ", "t", "u"}), true, 1, true, "u"},
        RecordCase{"ActiveUpperCase", fields({"w", "n", "1", "TRUE", "t", "u"}), true, 1, false, "u"},
        RecordCase{"ActiveYes", fields({"w", "n", "1", "yes", "t", "u"}), true, 1, false, "u"},
        RecordCase{"CrLfAroundRecord", "\r\n" + fields({"w", "n", "1", "1", "t", "u"}) + "\n\r", true, 1, true, "u"},
        RecordCase{"OtherBlanksStay", " " + fields({"w", "n", "1", "0", "t", "u "}), true, 1, false, "u "},
        RecordCase{"InvalidUtf8", fields({"w\xFF", "\xC3", "1", "1", "\xE2\x82", "u\x80"}), true, 1, true, "u\x80",
                   std::nullopt, "w\xFF"}),
    [](const testing::TestParamInfo<RecordCase>& row) { return row.param.name; });

struct BoundsCase {
    const char* name;
    std::string field;
    std::optional<TabBounds> bounds;
};

class TabListingBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(TabListingBounds, FollowsTheBoundsRule) {
    const BoundsCase& c = GetParam();
    const auto tabs = parse_osa_tabs("b", record({"w", "n", "1", "0", "t", "u", c.field}));
    // Bad bounds must not cost the tab, so one tab is expected in each case.
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].bounds, c.bounds);
    EXPECT_EQ(tabs[0].url, "u");
}

// Coordinates and sizes beyond the 32-bit range stop at these limits: a top of -3e9 becomes
// i32_min, and a height of 6e9 becomes i32_max.
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();

// Halves round away from zero, and sizes come from the unrounded edges: with left .5 and right 10
// the width is 9.5, hence 10, where rounding the left edge first would give 9. The text "inf" is
// refused, but 1e400 counts as a very large number. 1e-400 shrinks to 0, which leaves a height of
// 0 in "BeyondDouble" and so no bounds.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabListingBounds,
    testing::Values(BoundsCase{"Whole", "0,25,1440,900", TabBounds{0, 25, 1440, 875}},
                    BoundsCase{"HalvesAwayFromZero", "10.5,20.5,110.5,220.5", TabBounds{11, 21, 100, 200}},
                    BoundsCase{"NegativeHalf", "-10.5,0,10,10", TabBounds{-11, 0, 21, 10}},
                    BoundsCase{"BlanksAroundParts", "  1 , 2\t,\u00A03 , 4 ", TabBounds{1, 2, 2, 2}},
                    BoundsCase{"Exponent", "1e1,+2E0,3.5e1,4e+1", TabBounds{10, 2, 25, 38}},
                    BoundsCase{"BareFractions", ".5,1.,10,10", TabBounds{1, 1, 10, 9}},
                    BoundsCase{"RightEqualsLeft", "10,0,10,10", std::nullopt},
                    BoundsCase{"BottomAboveTop", "0,10,10,5", std::nullopt},
                    BoundsCase{"ThreeNumbers", "1,2,3", std::nullopt},
                    BoundsCase{"FiveNumbers", "1,2,3,4,5", std::nullopt},
                    BoundsCase{"TrailingComma", "1,2,3,4,", std::nullopt},
                    BoundsCase{"EmptyPart", "1,,3,4", std::nullopt},
                    BoundsCase{"Infinity", "inf,0,10,10", std::nullopt},
                    BoundsCase{"NotANumber", "nan,0,10,10", std::nullopt},
                    BoundsCase{"Hex", "0x10,0,100,100", std::nullopt},
                    BoundsCase{"TrailingText", "1px,2,30,40", std::nullopt},
                    BoundsCase{"LoneSign", "-,2,30,40", std::nullopt},
                    BoundsCase{"LoneDot", ".,2,30,40", std::nullopt},
                    BoundsCase{"ExponentWithoutDigits", "1e,2,30,40", std::nullopt},
                    BoundsCase{"ClampedToI32", "-1e300,-3e9,1e300,3e9", TabBounds{i32_min, i32_min, i32_max, i32_max}},
                    BoundsCase{"BeyondDouble", "0,0,1e400,1e-400", std::nullopt},
                    BoundsCase{"HugeWidth", "0,0,1e400,10", TabBounds{0, 0, i32_max, 10}}),
    [](const testing::TestParamInfo<BoundsCase>& row) { return row.param.name; });

// Unlike the window id, the index and the active flag, these two texts are not trimmed.
TEST(TabListing, BlanksAroundNameAndTitleStay) {
    const auto tabs = parse_osa_tabs("b", record({"1", " News ", "1", "0", "  Docs\t", "u"}));
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].window_name, " News ");
    EXPECT_EQ(tabs[0].title, "  Docs\t");
}

}  // namespace
