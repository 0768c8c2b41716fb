/*
 * Checks how the embedded page's files are found, unpacked and labelled. A request's path is first
 * turned into the name of one file, or into nothing if it is malformed. The name is then looked up
 * in the bundle, the file is unpacked against its recorded size, and its extension gives the
 * content type. The tests build small bundles in memory and take the steps one at a time.
 */
#include "app_lib/assets.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

TEST(Assets, FilesUnpackToTheirContent) {
    // Long and uniform, so its packed form is far shorter than the text and unpacking must go by
    // the recorded size.
    const std::string script(100000, 'x');
    shell_test::MemoryBundle page{{"/index.html", "<p>hi</p>"}, {"/assets/index-a.js", script}};
    const auto* entry = page.bundle().find("/index.html");
    // Fatal, because the next line dereferences the pointer. An unknown name gives null, as the
    // last check shows.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(assets::decompress(*entry), "<p>hi</p>");
    EXPECT_EQ(assets::decompress(*page.bundle().find("/assets/index-a.js")), script);
    EXPECT_EQ(page.bundle().find("/assets/index-b.js"), nullptr);
}

TEST(Assets, DamagedOrMisrecordedFilesDoNotUnpack) {
    shell_test::MemoryBundle page{{"/index.html", "<p>hi</p>"}};
    // A copy of the record, so the bundle's own entry stays right for the second half of the test.
    assets::Asset wrong_size = *page.bundle().find("/index.html");
    // The text has 9 bytes and the record now says 10. Content that unpacks but has another length
    // is refused too.
    wrong_size.size += 1;
    EXPECT_EQ(assets::decompress(wrong_size), std::nullopt);
    // This time the record is right and the packed bytes are damaged.
    page.corrupt(0);
    EXPECT_EQ(assets::decompress(*page.bundle().find("/index.html")), std::nullopt);
}

// A request as a page makes it and the file it stands for, with no value where it must be refused.
struct PathCase {
    const char* request;
    std::optional<std::string> asset;
};

class AssetPath : public testing::TestWithParam<PathCase> {};

// Only the path is worked out here. Whether the bundle has such a file is not asked.
TEST_P(AssetPath, NamesOneFileOrNone) { EXPECT_EQ(assets::asset_path(GetParam().request), GetParam().asset); }

// The query and fragment are cut off first, so "/?x=1" becomes "/" and then the entry file.
// Refused are paths without a leading slash, with "." or ".." parts, with an empty part as in
// "//index.html" or "/assets/", and with a backslash.
INSTANTIATE_TEST_SUITE_P(Cases, AssetPath,
                         testing::Values(PathCase{"", "/index.html"}, PathCase{"/", "/index.html"},
                                         PathCase{"/index.html", "/index.html"},
                                         PathCase{"/?x=1", "/index.html"},
                                         PathCase{"/assets/index-a.js?v=2#top", "/assets/index-a.js"},
                                         PathCase{"/icon.svg", "/icon.svg"}, PathCase{"index.html", std::nullopt},
                                         PathCase{"/assets/../index.html", std::nullopt},
                                         PathCase{"/./index.html", std::nullopt},
                                         PathCase{"//index.html", std::nullopt},
                                         PathCase{"/assets/", std::nullopt},
                                         PathCase{"/assets\\index-a.js", std::nullopt}));

// An unknown extension gets the general binary type. So does "/html", which has no dot and
// therefore no extension, though its name ends like one.
TEST(Assets, ContentTypesFollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-a.js", "text/javascript; charset=utf-8"},
        {"/assets/index-a.css", "text/css; charset=utf-8"},
        {"/icon.svg", "image/svg+xml"},
        {"/data.bin", "application/octet-stream"},
        {"/html", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(assets::mime_type(path), type) << path;
}

}  // namespace
