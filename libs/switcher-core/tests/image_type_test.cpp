/*
 * Checks that sniff_image_mime names an image type from the content alone and gives nullopt for
 * content it does not know. One table holds the accepted forms beside near misses, such as a
 * signature one byte short, so the limits of each rule show.
 */
#include "switcher_core/image_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace switcher_core::image_type {
namespace {

using namespace std::string_literals;

// Takes int so that values above 0x7F can be listed without narrowing, and appends one char at a
// time, so a zero byte is kept and does not end the string.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(SniffImageMime, ContentDecidesTheType) {
    const std::string png_signature = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::string data;
        std::optional<std::string_view> mime;
    };
    // The s suffix matters where a literal holds zero bytes: without it "RIFF\0\0\0\0WEBP" would
    // stop after four characters. After an XML prolog the search for the svg tag covers the first
    // 512 bytes: 7 + 501 spaces + 4 is 512 and matches, while one more space makes 513 and cuts
    // off the g. A byte order mark is skipped at the very start, even twice, but not after white
    // space.
    const std::vector<Case> cases = {
        {"png signature and data", png_signature + "\0\0\0\rIHDR"s, "image/png"},
        {"png signature alone", png_signature, "image/png"},
        {"png signature cut to seven bytes", png_signature.substr(0, 7), std::nullopt},
        {"png with one wrong byte", bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0B, 0, 0}), std::nullopt},
        {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}) + "JFIF", "image/jpeg"},
        {"jpeg three bytes", bytes({0xFF, 0xD8, 0xFF}), "image/jpeg"},
        {"jpeg two bytes", bytes({0xFF, 0xD8}), std::nullopt},
        {"gif87a", "GIF87a\x01\x00", "image/gif"},
        {"gif89a", "GIF89a", "image/gif"},
        {"gif88a", "GIF88a\x01\x00", std::nullopt},
        {"gif lower case", "gif89a", std::nullopt},
        {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"webp twelve bytes", "RIFF\0\0\0\0WEBP"s, "image/webp"},
        {"riff wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, std::nullopt},
        {"webp cut to eleven bytes", "RIFF\0\0\0\0WEB"s, std::nullopt},
        {"ico", bytes({0x00, 0x00, 0x01, 0x00, 0x01, 0x00}), "image/x-icon"},
        {"cursor is not an icon", bytes({0x00, 0x00, 0x02, 0x00, 0x01, 0x00}), std::nullopt},
        {"bmp", "BM\x36\x00", "image/bmp"},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        {"svg after bom and white space", bom + " \t\r\n<svg/>", "image/svg+xml"},
        {"svg after two boms", bom + bom + "<svg/>", "image/svg+xml"},
        {"svg after unicode white space", "\xC2\xA0\xE2\x80\x83\xE3\x80\x80<svg/>", "image/svg+xml"},
        {"xml prolog then svg", bom + "  <?xml version=\"1.0\"?>\n<!-- x -->\n<svg/>", "image/svg+xml"},
        {"xml prolog without svg", "<?xml version=\"1.0\"?><html/>", std::nullopt},
        {"xml prolog, svg after 512 bytes", "<?xml version=\"1.0\"?>" + std::string(600, ' ') + "<svg/>", std::nullopt},
        {"xml prolog, svg ending at byte 512",
         "<?xml?>" + std::string(512 - 7 - 4, ' ') + "<svg", "image/svg+xml"},
        {"xml prolog, svg cut at byte 512", "<?xml?>" + std::string(512 - 7 - 3, ' ') + "<svg", std::nullopt},
        {"bom after white space", " " + bom + "<svg/>", std::nullopt},
        {"svg in capitals", "<SVG/>", std::nullopt},
        {"html", "<!DOCTYPE html><html><svg/></html>", std::nullopt},
        {"bare xml prolog", "<?xml", std::nullopt},
        {"invalid utf-8 before svg", "\xFF<svg/>", std::nullopt},
        {"empty", "", std::nullopt},
        {"garbage", "not an image at all", std::nullopt},
        {"json error body", "{\"error\":\"not found\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        // A nullopt on both sides compares equal, so the rejected rows need no branch of their
        // own.
        EXPECT_EQ(sniff_image_mime(c.data), c.mime) << c.name;
    }
}

}  // namespace
}  // namespace switcher_core::image_type
