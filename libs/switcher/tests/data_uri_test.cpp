/*
 * Checks how images become data URIs: bytes are typed by their leading signature, files by their
 * extension alone, and the payload is compared with libsodium's base64. Most tests go through
 * icon_to_data_uri and compare plain text, with "null" standing for no URI. The file tests create
 * their inputs in a temporary folder and cover what must be refused without blocking or reading
 * too much. The last test carries the same conversion into the tiles of a space.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "platform_macos/enumerate_previews.hpp"
#include "platform_macos/image.hpp"
#include "switcher/dto.hpp"

namespace switcher::dto {
namespace {

using namespace switcher::testing;

// Makes a missing URI printable in a failed comparison. It cannot be mistaken for a real one,
// which begins with "data:".
std::string uri_or_null(const std::optional<DataUri>& uri) { return uri ? uri->str() : "null"; }

TEST(DataUri, BytesAreTypedByTheirContent) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* uri;
    };
    const Case cases[] = {
        {png_bytes(), png_uri},
        {gif_bytes(), gif_uri},
        {{0xFF, 0xD8, 0xFF, 0xE0}, "data:image/jpeg;base64,/9j/4A=="},
        // No signature: sent as PNG.
        {plain_bytes(), "data:image/png;base64,YWJj"},
        {{}, "data:image/png;base64,"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uri_or_null(icon_to_data_uri(ImageRef::bytes(c.bytes))), c.uri);
    }
    // No image at all gives no URI, unlike the empty byte buffer above, which gives a URI with an
    // empty payload.
    EXPECT_EQ(uri_or_null(icon_to_data_uri(ImageRef())), "null");
}

// Every length's remainder, every byte value in each of the three positions
// of a group, and a buffer larger than an icon.
TEST(DataUri, Base64MatchesTheReferenceEncoder) {
    std::vector<std::vector<std::uint8_t>> inputs;
    // Lengths 0 to 40 go through all remainders by three, and so through endings with no, two and
    // one padding signs.
    for (std::size_t n = 0; n <= 40; ++n) {
        std::vector<std::uint8_t>& bytes = inputs.emplace_back(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0x5A + i * 97 + n * 13);
    }
    for (std::size_t shift = 0; shift < 3; ++shift) {
        // The leading zeros move each value within its group of three: with shift 1, value v lies
        // at offset 1 + 3v, the second place of a group.
        std::vector<std::uint8_t>& bytes = inputs.emplace_back(shift, std::uint8_t{0});
        for (int v = 0; v < 256; ++v) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(v), 0, 0});
    }
    // 300001 leaves remainder 1 when divided by three, so the large buffer ends in a padded group
    // too.
    std::vector<std::uint8_t>& large = inputs.emplace_back(300001);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 2654435761U >> 13);

    for (const auto& bytes : inputs) {
        std::string expected(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(expected.data(), expected.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
        // The encoded length counts the terminating NUL, which the string must not keep.
        expected.pop_back();
        const std::string uri = uri_or_null(icon_to_data_uri(ImageRef::bytes(bytes)));
        // The media type before this marker depends on the bytes, so only the text after it is
        // compared. The marker is 8 characters long, hence the offset below.
        const std::size_t comma = uri.find(";base64,");
        ASSERT_NE(comma, std::string::npos) << uri;
        EXPECT_EQ(uri.substr(comma + 8), expected) << "length " << bytes.size();
    }
}

TEST(DataUri, FileTypeComesFromTheExtensionOnly) {
    struct Case {
        const char* path;
        const char* mime;
    };
    // Only the part after the last dot of the file name counts, whole and in either case. A dot in
    // a folder name, an unknown extension or none at all falls back to PNG.
    const Case cases[] = {
        {"/Applications/Mail.app/icon.PNG", "image/png"},
        {"photo.JPG", "image/jpeg"},
        {"photo.jpeg", "image/jpeg"},
        {"/a/b/.gif", "image/png"},  // a leading dot starts a name, not an extension
        {"/a/b/..gif", "image/gif"},
        {"x.webp", "image/webp"},
        {"x.TIFF", "image/tiff"},
        {"x.tif", "image/tiff"},
        {"x.icns", "image/icns"},
        {"x.GiF", "image/gif"},
        {"noextension", "image/png"},
        {"x.", "image/png"},
        {"archive.gif.bak", "image/png"},
        {"folder.jpg/icon", "image/png"},
        {"x.jp\xFF", "image/png"},
        {"x.jpegjpeg", "image/png"},
        {"", "image/png"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_icon_mime(c.path), c.mime) << c.path;
}

class FileIcon : public ::testing::Test {
protected:
    std::string uri_of(const std::filesystem::path& p) { return uri_or_null(icon_to_data_uri(ImageRef::path(p))); }
    TempDir dir;
};

TEST_F(FileIcon, ReadsTheWholeFileTypedByName) {
    // PNG bytes named as a JPEG: the name decides.
    write_file(dir.path() / "icon.JPG", std::string(reinterpret_cast<const char*>(png_bytes().data()), 8));
    // The content carries the PNG signature and would be typed as PNG if it were looked at.
    EXPECT_EQ(uri_of(dir.path() / "icon.JPG"), "data:image/jpeg;base64,iVBORw0KGgo=");
    write_file(dir.path() / "empty.png", "");
    // An empty file is still a readable file, so it gives an empty payload and not "null".
    EXPECT_EQ(uri_of(dir.path() / "empty.png"), "data:image/png;base64,");
}

TEST_F(FileIcon, OnlyRegularFilesWithinTheCapAreRead) {
    EXPECT_EQ(uri_of(dir.path() / "missing.png"), "null");
    EXPECT_EQ(uri_of(dir.path()), "null");  // a folder

    // A FIFO with no writer would block a plain read for ever.
    const auto fifo = dir.path() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(uri_of(fifo), "null");

    const auto at_cap = dir.path() / "at_cap.png";
    write_file(at_cap, "");
    // Growing the file by resizing gives it the exact length without writing the content. The cap
    // itself is still accepted; one byte more is refused.
    std::filesystem::resize_file(at_cap, max_icon_file_bytes);
    EXPECT_NE(uri_of(at_cap), "null");
    const auto over_cap = dir.path() / "over_cap.png";
    write_file(over_cap, "");
    std::filesystem::resize_file(over_cap, max_icon_file_bytes + 1);
    EXPECT_EQ(uri_of(over_cap), "null");

    // A link is followed to what it names.
    std::filesystem::create_symlink(dir.path() / "at_cap.png", dir.path() / "link.png");
    EXPECT_NE(uri_of(dir.path() / "link.png"), "null");
    std::filesystem::create_directory_symlink(dir.path(), dir.path() / "dirlink.png");
    EXPECT_EQ(uri_of(dir.path() / "dirlink.png"), "null");

    // A path that the system would read only up to its NUL.
    write_file(dir.path() / "a", "abc");
    // The explicit length of 5 keeps the leading NUL in the string. The file "a" exists, so a path
    // cut at the NUL would open it and yield "abc"; "null" shows that the whole path is refused.
    EXPECT_EQ(uri_or_null(icon_to_data_uri(ImageRef::path((dir.path() / "a").string() + std::string("\0.png", 5)))),
              "null");
}

TEST(SpaceTiles, OneTilePerWindowInOrder) {
    // The second tile gets no image: it must still appear, with its place and bounds, only without
    // a URI. The negative coordinate has to pass through unchanged.
    std::vector<platform_macos::enumerate::SpacePreviewTile> tiles(2);
    tiles[0].image = png();
    tiles[0].bounds = {10, -20.5, 800, 600};
    tiles[0].window_id = 31;
    tiles[1].window_id = 32;
    tiles[1].bounds = {0, 0, 1, 1};
    const std::vector<SpaceTileDto> expected = {
        {31, 10, -20.5, 800, 600, DataUri(png_uri)},
        {32, 0, 0, 1, 1, std::nullopt},
    };
    EXPECT_EQ(space_tiles_to_dto(tiles), expected);
}

}  // namespace
}  // namespace switcher::dto
