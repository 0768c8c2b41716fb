/*
 * Pins how ImageRef values compare, how they print in logs and what the accessors give for each
 * kind. A value is empty, a path or a byte buffer, and values of different kinds are unequal even
 * when their content looks alike. Each test builds the values it needs, so nothing is shared
 * between tests.
 */
#include "switcher_core/image_ref.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace switcher_core::image_ref {
namespace {

TEST(ImageRefEquality, PathsCompareByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Empty parts and a "." after the start are dropped, so "/a//b/" and "/a/./b" both come to a
    // root, a and b. A ".." stays as it is, which keeps "/a/../b" apart from "/b".
    const std::vector<Case> cases = {
        {"/a/b", "/a/b", true},
        {"/a//b/", "/a/b", true},
        {"/a/./b", "/a/b", true},
        {"/a/b/.", "/a/b", true},
        {"/a/../b", "/b", false},
        {"/a/../b", "/a/../b", true},
        {"a/b", "/a/b", false},
        {"./a", "a", false},  // a leading "." is a component of its own
        {"./a", ".//a", true},
        {"a/./b", "a/b", true},
        {"//a", "/a", true},
        {"/", "//", true},
        {"", ".", false},
        {"/a/B", "/a/b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageRef::path(c.a) == ImageRef::path(c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(ImageRef::path(c.b) == ImageRef::path(c.a), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(ImageRefEquality, BytesAndVariants) {
    const ImageRef one = ImageRef::bytes({1, 2, 3});
    const ImageRef same_content = ImageRef::bytes({1, 2, 3});
    const ImageRef other = ImageRef::bytes({1, 2, 4});
    const ImageRef shorter = ImageRef::bytes({1, 2});
    const ImageRef copy = one;  // NOLINT: the copy shares the buffer
    // Compares the addresses of the two buffers, not their content: a copy that duplicated the
    // bytes would pass the equality check below and fail here.
    EXPECT_EQ(copy.as_bytes()->get(), one.as_bytes()->get());
    EXPECT_EQ(one, copy);
    EXPECT_EQ(one, same_content);
    EXPECT_NE(one, other);
    EXPECT_NE(one, shorter);
    EXPECT_EQ(ImageRef(), ImageRef::none());
    // Different variants never match, whatever they hold.
    EXPECT_NE(ImageRef::bytes(std::vector<std::uint8_t>{}), ImageRef());
    EXPECT_NE(ImageRef::path(""), ImageRef());
    EXPECT_NE(ImageRef::path("/x"), ImageRef::bytes(std::vector<std::uint8_t>{'/', 'x'}));
}

TEST(ImageRefText, LogForms) {
    EXPECT_EQ(ImageRef().to_string(), "None");
    EXPECT_EQ(ImageRef::path("/icons/app.png").to_string(), "Path(\"/icons/app.png\")");
    EXPECT_EQ(ImageRef::path("a \"b\"\\c\n").to_string(), "Path(\"a \\\"b\\\"\\\\c\\n\")");
    EXPECT_EQ(ImageRef::path("\xC3\xA9\x01\xFF").to_string(), "Path(\"\xC3\xA9\\u{1}\\xff\")");
    EXPECT_EQ(ImageRef::bytes({137, 80, 0}).to_string(), "Bytes([137, 80, 0])");
    EXPECT_EQ(ImageRef::bytes(std::vector<std::uint8_t>{}).to_string(), "Bytes([])");
    // A default-built Buffer points to no vector and still prints as an empty list.
    EXPECT_EQ(ImageRef::bytes(ImageRef::Buffer()).to_string(), "Bytes([])");
}

TEST(ImageRefKind, Accessors) {
    EXPECT_EQ(ImageRef().kind(), ImageRef::Kind::None);
    EXPECT_TRUE(ImageRef().is_none());
    EXPECT_EQ(ImageRef::path("/p").kind(), ImageRef::Kind::Path);
    EXPECT_EQ(*ImageRef::path("/p").as_path(), "/p");
    EXPECT_EQ(ImageRef::path("/p").as_bytes(), nullptr);
    EXPECT_EQ(ImageRef::bytes({7}).kind(), ImageRef::Kind::Bytes);
    EXPECT_EQ(**ImageRef::bytes({7}).as_bytes(), std::vector<std::uint8_t>{7});
    EXPECT_EQ(ImageRef::bytes({7}).as_path(), nullptr);
}

}  // namespace
}  // namespace switcher_core::image_ref
