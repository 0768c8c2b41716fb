/*
 * Pins down the text helpers through tables of cases and single calls: decoding, encoding, white
 * space, lowering, natural comparison and title suffixes. The decoders take a position and move it
 * past what they read, so callers loop until the end of the input. Decoding, encoding, sanitizing,
 * lowering and comparing share one rule: what is not valid Unicode counts as U+FFFD, so none of
 * these tests expects an error.
 */
#include "switcher_core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace switcher_core::text {
namespace {

// Each call must move pos forward, even over an ill-formed byte, or the loop would not end. One
// element is stored per call, so the number of U+FFFD shows how bad bytes were grouped.
std::vector<char32_t> decode_all(std::string_view s) {
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < s.size()) out.push_back(decode_utf8(s, pos));
    return out;
}

TEST(TextDecode, WellFormedAndIllFormedSequences) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<char32_t> expected;
    };
    // A byte that cannot continue a sequence ends it and is read afresh. E0 80 AF gives three
    // U+FFFD because 80 may not follow E0, while E2 82 x gives one for the valid beginning E2 82
    // and then the x.
    const std::vector<Case> cases = {
        {"ascii", "ab", {U'a', U'b'}},
        {"two bytes", "\xC3\xA9", {U'\u00E9'}},
        {"three bytes", "\xE2\x82\xAC", {U'\u20AC'}},
        {"four bytes", "\xF0\x9F\x98\x80", {U'\U0001F600'}},
        {"lone continuation", "\x80x", {0xFFFD, U'x'}},
        {"overlong two byte", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"overlong three byte", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"truncated three byte keeps its subpart together", "\xE2\x82x", {0xFFFD, U'x'}},
        {"truncated at end", "a\xF0\x9F\x98", {U'a', 0xFFFD}},
        {"invalid lead bytes", "\xF5\xFF", {0xFFFD, 0xFFFD}},
        {"literal replacement character", "\xEF\xBF\xBD", {0xFFFD}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_all(c.input), c.expected) << c.name;
}

TEST(TextDecode, Utf16PairsAndUnpairedSurrogates) {
    struct Case {
        const char* name;
        std::u16string input;
        std::vector<char32_t> expected;
    };
    const std::vector<Case> cases = {
        {"basic plane", u"a\u00E9", {U'a', U'\u00E9'}},
        {"pair", u"\U0001F600", {U'\U0001F600'}},
        {"lone low", {0xDC00, u'x'}, {0xFFFD, U'x'}},
        {"lone high before a letter", {0xD83D, u'x'}, {0xFFFD, U'x'}},
        {"high at the end", {u'x', 0xD83D}, {U'x', 0xFFFD}},
        {"two highs then a low", {0xD83D, 0xD83D, 0xDE00}, {0xFFFD, U'\U0001F600'}},
    };
    for (const Case& c : cases) {
        std::vector<char32_t> got;
        std::size_t pos = 0;
        while (pos < c.input.size()) got.push_back(decode_utf16(c.input, pos));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(TextDecode, SanitizeReplacesOnlyIllFormedBytes) {
    EXPECT_EQ(sanitize_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(sanitize_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A cut-off sequence becomes one replacement character, not one per byte, matching how
    // decode_utf8 groups it.
    EXPECT_EQ(sanitize_utf8("\xE2\x82"), "\xEF\xBF\xBD");
}

TEST(TextEncode, AppendUtf8WritesEveryRangeAndReplacesInvalidValues) {
    std::string out;
    // One character for each encoded length, from one byte to four.
    for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, c);
    EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    out.clear();
    // A surrogate and the first value past U+10FFFF have no UTF-8 form, so each is written as EF
    // BF BD.
    append_utf8(out, 0xD800);
    append_utf8(out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextWhiteSpace, FollowsTheUnicodeProperty) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    // Zero-width space and the byte-order mark are not White_Space.
    for (char32_t c : {U'a', U'_', U'\0', U'\u200B', U'\uFEFF', U'\u180E', char32_t{0xFFFD}})
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
}

TEST(TextWhiteSpace, TrimAndSplit) {
    // The white space at the ends takes one to three bytes per character, so trimming has to step
    // by whole characters. The U+00A0 and space inside survive trimming but form a single gap when
    // splitting.
    const std::string s = "\u3000 Hello\u00A0 wide\tworld \u2029";
    EXPECT_EQ(trim_white_space(s), "Hello\u00A0 wide\tworld");
    EXPECT_EQ(trim_white_space_start(s), "Hello\u00A0 wide\tworld \u2029");
    EXPECT_EQ(trim_white_space_end(s), "\u3000 Hello\u00A0 wide\tworld");
    EXPECT_EQ(split_white_space(s), (std::vector<std::string_view>{"Hello", "wide", "world"}));
    // Blank input yields no pieces at all, not one empty piece.
    EXPECT_TRUE(split_white_space(" \t\u00A0 ").empty());
    EXPECT_TRUE(split_white_space("").empty());
    EXPECT_EQ(trim_white_space(" \u2000 "), "");
    EXPECT_FALSE(has_non_white_space(" \u2000\n"));
    EXPECT_TRUE(has_non_white_space(" \u200B"));
    // An invalid byte is not white space and survives trimming.
    EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
}

TEST(TextLower, FullMappingOfOneCharacter) {
    struct Case {
        char32_t c;
        std::vector<char32_t> expected;
    };
    const std::vector<Case> cases = {
        {U'A', {U'a'}},
        {U'z', {U'z'}},
        {U'7', {U'7'}},
        {U'\u00C4', {U'\u00E4'}},            // Ä
        {U'\u0130', {U'i', U'\u0307'}},      // İ expands to two characters
        {U'\u03A3', {U'\u03C3'}},            // Σ without context is σ
        {U'\u1E9E', {U'\u00DF'}},            // capital sharp s
        {U'\u00DF', {U'\u00DF'}},            // ß stays
        {U'\u0410', {U'\u0430'}},            // Cyrillic А
        {U'\U00010400', {U'\U00010428'}},    // Deseret, outside the BMP
        {0xFFFD, {0xFFFD}},
    };
    for (const Case& c : cases) {
        const LowerMapping m = lower_mapping(c.c);
        // Comparing whole vectors checks the length too, so a surplus character after a
        // one-character mapping would fail.
        EXPECT_EQ(std::vector<char32_t>(m.begin(), m.end()), c.expected) << static_cast<unsigned>(c.c);
    }
}

TEST(TextLower, StringLowering) {
    EXPECT_EQ(to_lower("Gmail - INBOX 42"), "gmail - inbox 42");
    EXPECT_EQ(to_lower("\u00C4RGER"), "\u00E4rger");
    EXPECT_EQ(to_lower("\u0130stanbul"), "i\u0307stanbul");
    // Final sigma: a capital sigma ending a word lowers to ς.
    EXPECT_EQ(to_lower("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");
    // No letter comes before this sigma, so it does not end a word and takes the ordinary form.
    EXPECT_EQ(to_lower("\u03A3"), "\u03C3");
    EXPECT_EQ(to_lower("A\xFF" "B"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(to_lower(""), "");
    // The existing "x:" must stay, since append_lower adds to the string and does not replace it.
    std::string out = "x:";
    append_lower(out, "Y\u00C9");
    EXPECT_EQ(out, "x:y\u00E9");
}

// Reduces an ordering to -1, 0 or 1 so the table can hold plain integers. The ordering is weak
// because different texts, such as "Work" and "work", can be equivalent.
int sign(std::weak_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

TEST(TextNatural, OrdersDigitRunsByValueAndLettersWithoutCase) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Digit runs compare as numbers: in "x010" against "x9" the letters match, then 10 exceeds 9.
    // A text that runs out first is smaller, so "file0" follows "file" although its run is zero.
    // U+0130 against i and U+0307 gives 1 because its two-character mapping meets the mapping of i
    // alone; equal lower-case texts therefore need not compare as equal.
    const std::vector<Case> cases = {
        {"Profile 2", "Profile 10", -1},
        {"Profile 10", "Profile 2", 1},
        {"profile 2", "Profile 02", 0},  // case and leading zeros ignored
        {"a", "B", -1},
        {"B", "a", 1},
        {"Work", "work", 0},
        {"x9", "x09y", -1},  // equal runs are skipped, then x9 runs out first
        {"x010", "x9", 1},
        {"a1b2", "a1b10", -1},
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"abc", "ab", 1},
        {"file0", "file", 1},
        {"00", "0", 0},
        {"9", "a", -1},       // digit against letter compares characters
        {"\u00C4pfel", "\u00E4pfel", 0},
        {"\u00E4", "b", 1},   // by code point of the lower-case mapping, not by locale
        {"\u0130", "i", 1},   // i̇ is longer than i
        {"\u0130", "i\u0307", 1},  // mappings compare character by character
        {"12345678901234567890123", "12345678901234567890124", -1},  // beyond 64 bits
        {"\xFF", "\xEF\xBF\xBD", 0},  // invalid bytes read as U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(sign(natural_compare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
}

TEST(TitleSuffix, Table) {
    struct Case {
        std::string title;
        std::string suffix;
    };
    // The suffix begins at the last space, hyphen, space and includes it, so "a - b - c" gives " -
    // c". Without that separator the whole title comes back, so a result equal to the title does
    // not prove that one was absent: " - " also returns itself.
    const std::vector<Case> cases = {
        {"Inbox - Mail", " - Mail"},
        {"a - b - c", " - c"},
        {"Report", "Report"},
        {"a-b", "a-b"},
        {"", ""},
        {" - ", " - "},
        {"trailing - ", " - "},
        {"a -  - b", " - b"},
        {"Caf\xC3\xA9 \xE2\x80\x94 Mail", "Caf\xC3\xA9 \xE2\x80\x94 Mail"},  // an em dash is no separator
    };
    for (const Case& c : cases) {
        // The quotes keep empty and blank titles visible in a failure message.
        EXPECT_EQ(title_suffix(c.title), c.suffix) << '"' << c.title << '"';
    }
}

}  // namespace
}  // namespace switcher_core::text
