/*
 * Feeds release manifests as literal text to the parser and checks the release picked for one
 * platform, or the exact error message when there is none. Documents that need a usable platform
 * entry are mostly finished by with_entry, so that a case differs from a good manifest in its head
 * alone. The strict JSON reader is then tried by itself on repeated keys, trailing text, bad
 * encoding and nesting depth. The last test looks at the platform name this build gives itself.
 */
#include <gtest/gtest.h>

#include "updates/json_reader.hpp"
#include "updates/manifest.hpp"

namespace updates {
namespace {

// Fixed rather than taken from current_target(), so the expected entries and error texts are the
// same on whatever machine runs the tests. It has to match the key written inside with_entry.
constexpr const char* kTarget = "darwin-aarch64";

// The head is pasted straight before "platforms", so it must be empty or end in a comma. An empty
// head gives a valid document with no version at all.
std::string with_entry(const std::string& head) {
    return "{" + head + R"("platforms": {"darwin-aarch64": {"url": "https://dl.test/k.tar.gz", "signature": "c2ln"}}})";
}

TEST(ReleaseManifest, ReadsTheReleaseForThisPlatform) {
    const auto r = parse_release_manifest(
        R"({"version": "2.1.0-beta.1", "notes": "Line one\nLine two", "pub_date": "2025-03-04T12:00:00Z",
            "extra": [1, 2, {"ignored": true}],
            "platforms": {"linux-x86_64": {"url": "https://dl.test/l.tar.gz", "signature": "bGludXg="},
                          "darwin-aarch64": {"url": "https://dl.test/k.tar.gz", "signature": "c2ln"}}})",
        kTarget);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().version, "2.1.0-beta.1");
    EXPECT_EQ(r.value().notes, "Line one\nLine two");
    EXPECT_EQ(r.value().url, "https://dl.test/k.tar.gz");
    EXPECT_EQ(r.value().signature, "c2ln");
    const ReleaseSummary s = r.value().summary();
    EXPECT_EQ(s.version, "2.1.0-beta.1");
    // The summary does not pass the manifest's text through: 2025-03-04T12:00:00Z comes back with
    // a space, a fraction and a spelled-out offset.
    EXPECT_EQ(s.date, "2025-03-04 12:00:00.0 +00:00:00");
}

TEST(ReleaseManifest, NotesAndDateMayBeMissingOrNull) {
    // The first head leaves both fields out and the second sets them to null; the two must be
    // indistinguishable in the result.
    for (const char* head : {R"("version": "2.0.0",)", R"("version": "2.0.0", "notes": null, "pub_date": null,)"}) {
        const auto r = parse_release_manifest(with_entry(head), kTarget);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value().notes, std::nullopt);
        EXPECT_EQ(r.value().date, std::nullopt);
        EXPECT_EQ(r.value().summary().date, std::nullopt);
    }
}

TEST(ReleaseManifest, RefusesWhatItCannotUse) {
    // Text after the closing brace and a repeated "version" are refused as not being a JSON
    // object, before any field is judged. The later cases are well-formed JSON with one missing or
    // unusable part, and the message names that part.
    const struct {
        std::string body;
        const char* error;
    } cases[] = {
        {"", "the release manifest is not a JSON object"},
        {"[]", "the release manifest is not a JSON object"},
        {"\"2.0.0\"", "the release manifest is not a JSON object"},
        {with_entry(R"("version": "2.0.0",)") + "x", "the release manifest is not a JSON object"},
        {with_entry(R"("version": "2.0.0", "version": "3.0.0",)"), "the release manifest is not a JSON object"},
        {with_entry(""), "the release manifest has no semantic \"version\""},
        {with_entry(R"("version": "v2.0.0",)"), "the release manifest has no semantic \"version\""},
        {with_entry(R"("version": 2,)"), "the release manifest has no semantic \"version\""},
        {with_entry(R"("version": "2.0.0", "notes": 5,)"), "the release manifest's \"notes\" is not a text"},
        {with_entry(R"("version": "2.0.0", "pub_date": 1741089600,)"), "the release manifest's \"pub_date\" is not a text"},
        {with_entry(R"("version": "2.0.0", "pub_date": "yesterday",)"),
         "the release manifest's \"pub_date\" is not an RFC 3339 date"},
        {R"({"version": "2.0.0"})", "the release manifest has no \"platforms\" object"},
        {R"({"version": "2.0.0", "platforms": []})", "the release manifest has no \"platforms\" object"},
        {R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "u", "signature": "s"}}})",
         "the release manifest has no entry for the platform darwin-aarch64"},
        {R"({"version": "2.0.0", "platforms": {"darwin-aarch64": "https://dl.test/k"}})",
         "the release manifest has no entry for the platform darwin-aarch64"},
        {R"({"version": "2.0.0", "platforms": {"darwin-aarch64": {"url": "https://dl.test/k"}}})",
         "the release manifest's entry for darwin-aarch64 lacks its \"url\" or \"signature\""},
        {R"({"version": "2.0.0", "platforms": {"darwin-aarch64": {"url": 1, "signature": "s"}}})",
         "the release manifest's entry for darwin-aarch64 lacks its \"url\" or \"signature\""},
    };
    for (const auto& c : cases) {
        const auto r = parse_release_manifest(c.body, kTarget);
        // Asserted, because the next line reads the error, which a successful result does not
        // have.
        ASSERT_FALSE(r.ok()) << c.body;
        EXPECT_EQ(r.error(), c.error) << c.body;
    }
}

TEST(StrictJson, OneValueNoRepeatedKeysBoundedDepth) {
    // Nesting is allowed to 64 levels and refused at 65, even though both texts are balanced. The
    // 100'000 open brackets are malformed anyway; they show that deep input yields a refusal
    // instead of exhausting the stack.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {R"({"a": 1, "b": {"a": 2}})", true},  // the same key in two objects
        {"  {\"a\": [1, 2, 3]}\n\t ", true},
        {R"({"a": 1, "a": 1})", false},
        {R"({"o": {"k": 1, "k": 2}})", false},
        {R"([{"k": 1}, {"k": 1, "k": 1}])", false},
        {"{} {}", false},
        {"{\"a\": 1} // comment", false},
        {"{\"a\": \"\xff\"}", false},  // not UTF-8
        {std::string(64, '[') + std::string(64, ']'), true},
        {std::string(65, '[') + std::string(65, ']'), false},
        {std::string(100'000, '['), false},
        {"", false},
    };
    // The text is cut to 80 bytes in the failure message, as one case is 100'000 brackets long.
    for (const auto& c : cases)
        EXPECT_EQ(parse_json_strictly(c.text).has_value(), c.valid) << c.text.substr(0, 80);
}

TEST(ReleaseManifest, NamesThisBuildsPlatform) {
    // The exact name is pinned for 64-bit x86 Linux; other builds are just held to having a dash
    // between the parts.
    const std::string target = current_target();
#if defined(__x86_64__) && defined(__linux__)
    EXPECT_EQ(target, "linux-x86_64");
#else
    EXPECT_NE(target.find('-'), std::string::npos);
#endif
}

}  // namespace
}  // namespace updates
