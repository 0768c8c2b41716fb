/*
 * Covers the parts of the HTTP code that need no network: reading response headers line by line,
 * naming a status and judging an address. HeadReader is fed the lines of a whole exchange,
 * including redirects and interim answers, and a new status line starts the head afresh, so the
 * result describes the last response. A doubtful Content-Length counts as absent instead of being
 * guessed.
 */
#include <gtest/gtest.h>

#include "updates/http.hpp"

namespace updates {
namespace {

HttpHead read_head(const std::vector<std::string>& lines) {
    HeadReader reader;
    // No closing blank line is required: many cases stop after a header, and head() gives what was
    // read so far.
    for (const auto& l : lines) reader.line(l);
    return reader.head();
}

TEST(HttpHead, TakesTheLengthOnlyFromADecimalContentLength) {
    // UINT64_MAX is the largest length that fits; twenty nines overflow and give none. Repeated
    // headers must agree: 5 and 5 give 5, but 5 and 6 give none, and a bad value is not mended by
    // a good one after it.
    const struct {
        std::vector<std::string> lines;
        std::optional<uint64_t> length;
    } cases[] = {
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 1234\r\n", "\r\n"}, 1234},
        {{"HTTP/1.1 200 OK\r\n", "content-LENGTH:\t 77 \r\n"}, 77},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 0\r\n"}, 0},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 18446744073709551615\r\n"}, UINT64_MAX},
        {{"HTTP/1.1 200 OK\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 99999999999999999999\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: -1\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 0x10\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 1e3\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 12 34\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length:\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Content-Length: 5\r\n"}, 5},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Content-Length: 6\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: x\r\n", "Content-Length: 6\r\n"}, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "X-Content-Length: 5\r\n"}, std::nullopt},
        // A redirect's length does not carry over to the answer after it.
        {{"HTTP/1.1 302 Found\r\n", "Content-Length: 10\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"}, std::nullopt},
        {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/2 200\r\n", "content-length: 42\r\n"}, 42},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& l : c.lines) trace += l;
        EXPECT_EQ(read_head(c.lines).content_length, c.length) << trace;
    }
}

TEST(HttpHead, KeepsTheLastResponsesReasonPhrase) {
    EXPECT_EQ(read_head({"HTTP/1.1 404 Not Found\r\n"}).reason, "Not Found");
    // Space at the end is trimmed while the double space inside stays, and the phrase of the
    // redirect is gone.
    EXPECT_EQ(read_head({"HTTP/1.1 302 Found\r\n", "HTTP/1.1 599 Odd  Reason \r\n"}).reason, "Odd  Reason");
    EXPECT_EQ(read_head({"HTTP/2 200\r\n"}).reason, "");
    // A phrase of 500 characters is cut to 128, which bounds what a server can put into messages.
    EXPECT_EQ(read_head({"HTTP/1.1 200 " + std::string(500, 'r') + "\r\n"}).reason.size(), 128u);
}

TEST(HttpHead, NamesAStatusByItsCanonicalPhrase) {
    // For a known code the standard phrase wins over the server's, so 404 with "Nope" is still Not
    // Found. The server's phrase serves for unknown codes, and without one the bare number
    // remains.
    const struct {
        long status;
        const char* server;
        const char* text;
    } cases[] = {
        {404, "Nope", "404 Not Found"},
        {500, "", "500 Internal Server Error"},
        {503, "", "503 Service Unavailable"},
        {418, "", "418 I'm a teapot"},
        {599, "Network Timeout", "599 Network Timeout"},
        {599, "", "599"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_text(c.status, c.server), c.text);
}

TEST(HttpHead, AcceptsOnlyHttpAddresses) {
    EXPECT_EQ(check_http_url("https://download.test/a.json"), std::nullopt);
    EXPECT_EQ(check_http_url("http://127.0.0.1:8080/a"), std::nullopt);
    EXPECT_EQ(check_http_url("file:///etc/passwd"), "scheme \"file\" is not http or https");
    EXPECT_EQ(check_http_url("gopher://x/"), "scheme \"gopher\" is not http or https");
    // The result is an error text or nothing, so true here means that the address was refused.
    EXPECT_TRUE(check_http_url("no address"));
    EXPECT_TRUE(check_http_url(""));
    EXPECT_TRUE(check_http_url("https://"));
}

}  // namespace
}  // namespace updates
