// The endpoint over real sockets on free ports. The suite name ends in
// Threads, so the thread sanitizer runs it too.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "manual_clock.hpp"
#include "platform_macos/extension_bridge.hpp"
#include "sim_support.hpp"

namespace platform_macos::extension_bridge {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Deadlines for real socket work; generous, as sanitizer builds on a busy
// machine are slow. Nothing waits them out when all goes well.
constexpr auto kRealTimeout = 60s;
// Applies to each recv or send on a test client's socket. A server that neither answers nor closes
// makes recv fail after 90 s, so exchange() ends instead of hanging.
constexpr timeval kSocketTimeout{90, 0};
constexpr const char* kExtensionOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

// A socket closed when it goes out of scope.
class Socket {
public:
    // Takes ownership of the descriptor. A failed ::socket() may be passed in as it is: the
    // destructor skips negative values, and the next call on the socket reports the error.
    explicit Socket(int fd) : fd_(fd) {}
    // Two owners would close one descriptor twice, and the second close could hit a number already
    // reused. Declaring these also leaves the class without a move constructor, which is why
    // hold_free_port() returns it in a unique_ptr.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Builds the address for both ends: tests connect to a given port, while port 0 in a bind lets the
// kernel choose a free one. Port and address are stored in network byte order, hence htons and
// htonl.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A listening socket on a free port, as another program would hold it.
std::pair<std::unique_ptr<Socket>, std::uint16_t> hold_free_port() {
    // The caller must keep this pointer for as long as the port has to stay taken, since
    // destroying the Socket releases the port.
    auto sock = std::make_unique<Socket>(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr = loopback(0);
    // On failure the pair is {nullptr, 0} and the socket is closed on the way out, so callers test
    // the pointer before they use the port.
    if (::bind(sock->fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {nullptr, 0};
    if (::listen(sock->fd(), 1) != 0) return {nullptr, 0};
    // getsockname() reads this as the size of the buffer and overwrites addr, whose port was 0
    // until then, with the port the kernel picked.
    socklen_t len = sizeof addr;
    ::getsockname(sock->fd(), reinterpret_cast<sockaddr*>(&addr), &len);
    return {std::move(sock), ntohs(addr.sin_port)};
}

// The final answer as exchange() parsed it. Header names, order and duplicates stay as received,
// and the body is whatever followed the head until the connection closed.
struct Answer {
    int interim = 0;  // 1xx answers before this one
    int status = 0;
    Headers headers;
    std::string body;

    // Compares names without regard to case and returns the first match. Later duplicates are not
    // seen here, and a missing header gives nullopt, which differs from a header with another
    // value.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            // The four-iterator form also compares lengths, so "Content" does not match
            // "Content-Type".
            if (std::equal(n.begin(), n.end(), name.begin(), name.end(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                return v;
            }
        }
        return std::nullopt;
    }
    // The answer's own headers in name order, without the ones that frame
    // the connection.
    Headers content_headers() const {
        Headers out;
        for (const auto& h : headers) {
            // This filter is case-sensitive, unlike header(). A framing header spelled in another
            // way would stay in the list and fail an exact comparison.
            if (h.first != "Connection" && h.first != "Keep-Alive" && h.first != "Content-Length") out.push_back(h);
        }
        // Pairs sort by name and then by value, so a sorted list of expected headers can be
        // compared with == whatever order the server wrote them in.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Sends `request` (from a thread of its own, so that a server that stops
// reading cannot block the test) and reads the answer until the server
// closes the connection. Nothing when no answer came.
std::optional<Answer> exchange(std::uint16_t port, std::string request) {
    Socket sock(::socket(AF_INET, SOCK_STREAM, 0));
    ::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
    ::setsockopt(sock.fd(), SOL_SOCKET, SO_SNDTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
    sockaddr_in addr = loopback(port);
    // A refused connection ends here with nullopt. The stop test relies on that to show that the
    // port is no longer listened on.
    if (::connect(sock.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    // The lambda uses sock and request by reference, so the thread has to be joined before this
    // function returns.
    std::thread sender([&] {
        std::size_t sent = 0;
        while (sent < request.size()) {
            // MSG_NOSIGNAL turns a write to a connection the server has closed into an error
            // return. Without it SIGPIPE would end the whole test program. A send may also take
            // just part of the data, hence the loop.
            const ssize_t n = ::send(sock.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            // Giving up here is no test failure: a server may answer and close before it has read
            // the whole body, and the answer is still judged.
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    });
    std::string raw;
    char buf[65536];
    for (;;) {
        // The requests do not ask for the connection to be closed, so this loop counts on the
        // server closing it after its answer. A connection left open would hold each exchange
        // until the socket timeout.
        const ssize_t n = ::recv(sock.fd(), buf, sizeof buf, 0);
        if (n <= 0) break;  // closed, reset after the answer, or timed out
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::shutdown(sock.fd(), SHUT_RDWR);
    // The shutdown before this wakes a sender still blocked in send(). Without it the join could
    // last until the send timeout.
    sender.join();

    Answer a;
    // Matches any status from 100 to 199. Each interim answer is a head without a body, so cutting
    // through its blank line leaves the next answer at the start of raw.
    while (raw.starts_with("HTTP/1.1 1")) {  // interim answers
        const std::size_t end = raw.find("\r\n\r\n");
        if (end == std::string::npos) return std::nullopt;
        ++a.interim;
        raw.erase(0, end + 4);
    }
    const std::size_t head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    std::size_t line_end = raw.find("\r\n");
    const std::string status_line = raw.substr(0, line_end);
    if (status_line.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
    // "HTTP/1.1 " is nine characters long, so for "HTTP/1.1 204 No Content" the three characters
    // from index 9 are "204".
    a.status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = line_end + 2;
    // head_end is where the last header's own line break starts. After that line pos becomes
    // head_end + 2 and the loop ends. With no headers at all pos starts there, and the loop does
    // not run.
    while (pos < head_end) {
        line_end = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, line_end - pos);
        // The first colon splits the line, so a value with colons of its own, such as a URL, stays
        // whole.
        const std::size_t colon = line.find(':');
        a.headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
        pos = line_end + 2;
    }
    // Nothing is cut to Content-Length. If the server sent a second answer on the same connection,
    // it would show up here, so comparing the body exactly also proves that there was one answer.
    a.body = raw.substr(head_end + 4);
    return a;
}

// Writes the request exactly as told, without checking it: odd methods and targets pass through,
// and extra headers keep their order and duplicates. Tests that need a wrong or missing Host build
// their text by hand.
std::string request(std::string_view method, std::string_view target, std::uint16_t port, std::string_view body = {},
                    const Headers& extra = {}) {
    std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    r += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [n, v] : extra) r += n + ": " + v + "\r\n";
    // A POST states its length even when it is empty, as "Content-Length: 0". Other methods
    // without a body send no such header.
    if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += "\r\n";
    r += body;
    return r;
}

// Not in name order, so a test that compares it with content_headers() has to sort a copy first.
const Headers kCors = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "POST, OPTIONS"},
    {"Access-Control-Allow-Headers", "Content-Type"},
};

// Checks that the three headers are there with these exact values and ignores other headers. The
// preflight test is stricter and allows no others.
bool has_cors(const Answer& a) {
    return std::all_of(kCors.begin(), kCors.end(), [&](const auto& h) { return a.header(h.first) == h.second; });
}

// One window at 100,50 sized 800x600 with one tab. The test that stores it looks it up again by
// slightly different bounds.
const std::string kGoodReport =
    R"({"reporterId":"profile-a","windows":[{"left":100,"top":50,"width":800,"height":600,"tabs":[)"
    R"({"index":0,"active":true,"title":"Inbox","url":"https://mail.example/","favIconUrl":"https://mail.example/f.ico"}]}]})";

// Gives each test its own bridge with empty state on a port of its own, so stored reports can be
// counted without regard to other tests.
class ExtensionBridgeThreads : public testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose, so tests running side by side do not collide. The bridge
        // is an optional because it can be made only here, once the clock exists.
        bridge.emplace(ExtensionBridge::start(0, clock.clock()));
        // Waits for the bind to be decided. A fatal failure in SetUp makes gtest skip the test
        // body, so the tests can use port without checking it.
        auto bound = bridge->listening_port(kRealTimeout);
        ASSERT_TRUE(bound.has_value());
        port = *bound;
    }

    std::optional<Answer> send(std::string_view method, std::string_view target, std::string_view body = {},
                               const Headers& extra = {}) {
        return exchange(port, request(method, target, port, body, extra));
    }

    // The answer to `raw`, and what the bridge wrote to standard error meanwhile.
    std::pair<std::optional<Answer>, std::vector<std::string>> with_log(const std::string& raw) {
        std::optional<Answer> answer;
        auto lines = test::stderr_lines([&] { answer = exchange(port, raw); });
        // Blank entries are dropped, so log.empty() means that no line with text was written
        // during the exchange.
        lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
        return {std::move(answer), std::move(lines)};
    }

    // Declared before the bridge and therefore destroyed after it. It stands still unless a test
    // moves it, so report times can be compared exactly.
    test::ManualClock clock;
    std::optional<ExtensionBridge> bridge;
    std::uint16_t port = 0;
};

TEST_F(ExtensionBridgeThreads, PreflightToAnyPathGets204WithExactlyTheThreeHeaders) {
    // The targets include a query and the bare "*" that HTTP allows for OPTIONS, so the answer
    // cannot depend on the path.
    for (const char* target : {"/report", "/", "/anything?x=1", "*"}) {
        SCOPED_TRACE(target);
        auto a = send("OPTIONS", target, {},
                      {{"Origin", kExtensionOrigin}, {"Access-Control-Request-Method", "POST"}});
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 204);
        Headers expected = kCors;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(a->content_headers(), expected);
        EXPECT_FALSE(a->header("Content-Length")) << "a 204 carries no length";
        EXPECT_EQ(a->body, "");
    }
}

TEST_F(ExtensionBridgeThreads, AGoodReportIsStoredAndAnswered200) {
    // Goes through with_log() and not send(), because a stored report must also leave standard
    // error silent.
    auto [a, log] = with_log(request("POST", "/report", port, kGoodReport,
                                     {{"Origin", kExtensionOrigin}, {"Content-Type", "application/json"}}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "ok");
    EXPECT_EQ(a->header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_TRUE(has_cors(*a));
    EXPECT_TRUE(log.empty());

    const auto reports = bridge->state->recent_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reporter_id, "profile-a");
    EXPECT_EQ(reports[0].reported_at, clock.now());
    ASSERT_EQ(reports[0].windows.size(), 1u);
    ASSERT_EQ(reports[0].windows[0].tabs.size(), 1u);
    EXPECT_EQ(reports[0].windows[0].tabs[0].fav_icon_url, "https://mail.example/f.ico");
    // Each value is 4 away from the reported 100, 50, 800 and 600. The lookup has to tolerate
    // small differences, so a change to exact comparison fails here.
    EXPECT_EQ(bridge->state->reporter_for_bounds(104, 46, 796, 604), "profile-a");
}

TEST_F(ExtensionBridgeThreads, ALocalClientWithoutOriginMayReport) {
    // An empty window list is a valid report: it is answered 200 and counted as stored.
    auto a = send("POST", "/report", R"({"reporterId":"cli","windows":[]})");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(bridge->state->recent_reports().size(), 1u);
}

TEST_F(ExtensionBridgeThreads, RejectedBodiesAreAnswered400WithTheirReason) {
    struct Case {
        std::string body;
        std::string reason;
    };
    // A value of the wrong type gets the same reason as an absent one: the number 7 for
    // reporterId, an object for windows, or an array in place of the whole object. The last case
    // is one byte over the id limit.
    const std::vector<Case> cases = {
        {"not json", "invalid JSON"},
        {"", "invalid JSON"},
        {R"([1,2])", R"(missing "reporterId")"},
        {R"({"reporterId":7,"windows":[]})", R"(missing "reporterId")"},
        {R"({"reporterId":"a"})", R"(missing "windows")"},
        {R"({"reporterId":"a","windows":{}})", R"(missing "windows")"},
        {R"({"reporterId":")" + std::string(max_reporter_id_bytes + 1, 'x') + R"(","windows":[]})",
         R"("reporterId" too long)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        auto [a, log] = with_log(request("POST", "/report", port, c.body, {{"Origin", kExtensionOrigin}}));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 400);
        EXPECT_EQ(a->body, "bad request");
        EXPECT_EQ(a->header("Content-Type"), "text/plain; charset=UTF-8");
        EXPECT_TRUE(has_cors(*a));
        // Comparing the whole list demands exactly one line per rejected body, with the reason in
        // the log while the client sees just "bad request".
        EXPECT_EQ(log, std::vector<std::string>{"korvel[extension-bridge]: rejected /report body: " + c.reason});
    }
    // Looks at the stored reporters directly under their lock, not through recent_reports(), so
    // that an entry which that call might leave out would still be noticed.
    EXPECT_TRUE(bridge->state->data().lock()->reporters.empty());
}

TEST_F(ExtensionBridgeThreads, OtherPathsQueriesAndMethodsAre404) {
    // The target has to be exactly "/report": a trailing slash, an empty query, or %72 for the
    // letter r is another path. Methods are case-sensitive, so "post" is not POST. The last two
    // entries are malformed request lines and get the same 404.
    const std::vector<std::string> raws = {
        request("GET", "/report", port),
        request("POST", "/report/", port, kGoodReport),
        request("POST", "/report?x=1", port, kGoodReport),
        request("POST", "/report?", port, kGoodReport),
        request("POST", "/%72eport", port, kGoodReport),
        request("POST", "/", port, kGoodReport),
        request("PUT", "/report", port, kGoodReport),
        request("DELETE", "/report", port),
        request("PATCH", "/report", port, kGoodReport),
        request("BREW", "/report", port, kGoodReport),
        request("post", "/report", port, kGoodReport),
        "POST /report HTTP/9.9\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
        "GARBAGE\r\n\r\n",
    };
    for (const std::string& raw : raws) {
        SCOPED_TRACE(raw.substr(0, raw.find('\r')));
        auto [a, log] = with_log(raw);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 404);
        EXPECT_EQ(a->body, "not found");
        EXPECT_EQ(a->header("Content-Type"), "text/plain; charset=UTF-8");
        EXPECT_TRUE(has_cors(*a));
        // Unlike a rejected report body, a request for something else leaves no line in the log.
        EXPECT_TRUE(log.empty());
    }
    EXPECT_TRUE(bridge->state->recent_reports().empty());
}

TEST_F(ExtensionBridgeThreads, HeadGets404WithoutABody) {
    // HTTP allows no body in an answer to HEAD, so the "not found" text that GET receives has to
    // be left out while status and headers stay.
    auto a = send("HEAD", "/report");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 404);
    EXPECT_EQ(a->body, "");
    EXPECT_TRUE(has_cors(*a));
}

TEST_F(ExtensionBridgeThreads, InvalidUtf8Is400WithoutALogLine) {
    // In turn: a lead byte without its continuation byte, two bytes that cannot occur in UTF-8,
    // and an encoded surrogate (U+D800), which UTF-8 forbids. The missing log line tells this
    // rejection from the "invalid JSON" one.
    for (std::string bad : {std::string("{\"reporterId\":\"\xC3\",\"windows\":[]}"), std::string("\xFF\xFE"),
                            std::string("{\"reporterId\":\"\xED\xA0\x80\",\"windows\":[]}")}) {
        auto [a, log] = with_log(request("POST", "/report", port, bad));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 400);
        EXPECT_EQ(a->body, "bad request");
        EXPECT_TRUE(has_cors(*a));
        EXPECT_TRUE(log.empty());
    }
    EXPECT_TRUE(bridge->state->recent_reports().empty());
}

// A body whose first max_body_bytes bytes are `head`, followed by `tail`.
std::string oversized(std::string head, std::size_t fill_to, const std::string& tail) {
    // Spaces are allowed after a JSON document, so a complete head stays valid when padded, while
    // a head that ends inside a string merely gets a longer string.
    head.resize(fill_to, ' ');
    return head + tail;
}

TEST_F(ExtensionBridgeThreads, ABodyOverTheLimitIsCutAnsweredAndTheConnectionClosed) {
    // The tail holds a whole second request: it must never be read as one.
    const std::string smuggled = request("POST", "/report", port, R"({"reporterId":"smuggled","windows":[]})");
    // The head ends inside the "pad" string and its closing quote and brace come after the limit.
    // The part that is read is therefore unterminated JSON, which explains the reason logged
    // below.
    const std::string body = oversized(R"({"reporterId":"big","windows":[],"pad":")", max_body_bytes, "\"}" + smuggled);
    auto [a, log] = with_log(request("POST", "/report", port, body));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 400);
    EXPECT_EQ(a->body, "bad request");
    EXPECT_EQ(a->header("Connection"), "close");
    EXPECT_TRUE(has_cors(*a));
    EXPECT_EQ(log, std::vector<std::string>{"korvel[extension-bridge]: rejected /report body: invalid JSON"});
    // Neither "big" nor "smuggled" may be stored. An entry for the second would mean that the rest
    // of the body had been taken for a new request.
    EXPECT_TRUE(bridge->state->recent_reports().empty());
}

TEST_F(ExtensionBridgeThreads, RefusalsReachClientsStillSendingABody) {
    // Closing on unread bytes would reset the connection before the client
    // reads the answer; bodies up to the limit are read past first.
    const std::string body(max_body_bytes, 'x');
    // Whether a reset overtakes the answer depends on timing, so one good round would prove
    // little.
    for (int round = 0; round < 3; ++round) {
        auto refused = send("POST", "/report", body, {{"Origin", "https://example.com"}});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403);
        auto elsewhere = send("PUT", "/report", body);
        ASSERT_TRUE(elsewhere);
        EXPECT_EQ(elsewhere->status, 404);
        // Twice the limit: here the client still has data to send when the bridge has read all
        // that it accepts of a body.
        auto cut = send("POST", "/report", body + body);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->status, 400);
    }
}

TEST_F(ExtensionBridgeThreads, AReportWithoutLengthHasAnEmptyBody) {
    // By HTTP's rules a request with neither Content-Length nor Transfer-Encoding has no body. The
    // bridge must answer at once and not wait for more bytes, and the log shows that it parsed an
    // empty text.
    auto [a, log] = with_log("POST /report HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 400);
    EXPECT_EQ(log, std::vector<std::string>{"korvel[extension-bridge]: rejected /report body: invalid JSON"});
}

TEST_F(ExtensionBridgeThreads, AFormUploadIsNoReport) {
    // The form part holds a report that would be accepted on its own, so a 400 shows that the
    // bridge does not unpack uploads.
    const std::string form = "--b\r\nContent-Disposition: form-data; name=\"r\"\r\n\r\n" + kGoodReport + "\r\n--b--\r\n";
    auto [a, log] = with_log(request("POST", "/report", port, form, {{"Content-Type", "multipart/form-data; boundary=b"}}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 400);
    EXPECT_EQ(a->body, "bad request");
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(bridge->state->recent_reports().empty());
}

TEST_F(ExtensionBridgeThreads, ACutThroughACharacterIsInvalidUtf8) {
    // "é" is two bytes; its first is the last byte that is read.
    std::string head = R"({"reporterId":"big","windows":[],"pad":")";
    // The filler takes max_body_bytes - 1 bytes, so 0xC3 is the last byte within the limit and
    // 0xA9 the first one beyond it. An oversized body cut between characters is logged as invalid
    // JSON; this one fails as UTF-8 and logs nothing.
    head.resize(max_body_bytes - 1, 'a');
    auto [a, log] = with_log(request("POST", "/report", port, head + "\xC3\xA9\"}"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 400);
    EXPECT_TRUE(log.empty());
}

TEST_F(ExtensionBridgeThreads, ABodyOfExactlyTheLimitIsReadWhole) {
    // Valid JSON padded with spaces to the limit itself. A comparison that is off by one would cut
    // this body or refuse it.
    const std::string body = oversized(R"({"reporterId":"edge","windows":[]})", max_body_bytes, "");
    auto a = send("POST", "/report", body);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(bridge->state->recent_reports().size(), 1u);
}

TEST_F(ExtensionBridgeThreads, AChunkedBodyIsRead) {
    const std::string body = R"({"reporterId":"chunked","windows":[]})";
    char size[16];
    // Chunk sizes are hexadecimal: this body has 37 bytes, so the line reads "25". The chunk of
    // size 0 after it ends the body.
    std::snprintf(size, sizeof size, "%zx", body.size());
    const std::string raw = "POST /report HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                            "\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n";
    auto a = exchange(port, raw);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(bridge->state->recent_reports().size(), 1u);
}

TEST_F(ExtensionBridgeThreads, WebOriginsAreRefused) {
    // A local web page is refused like a remote one, and so are the opaque origin "null" and an
    // extension origin whose id does not have the right form.
    for (const char* origin : {"https://example.com", "null", "http://localhost:3000", "chrome-extension://x"}) {
        SCOPED_TRACE(origin);
        auto a = send("POST", "/report", kGoodReport, {{"Origin", origin}});
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 403);
        EXPECT_EQ(a->body, "forbidden");
        EXPECT_TRUE(has_cors(*a));
        // The preflight has to be refused as well, so a good OPTIONS request does not get its 204
        // whatever the origin.
        auto pre = send("OPTIONS", "/report", {}, {{"Origin", origin}});
        ASSERT_TRUE(pre);
        EXPECT_EQ(pre->status, 403);
    }
    // The first Origin would be accepted alone. Looking at just one of the two headers would let
    // this request through.
    auto twice = send("POST", "/report", kGoodReport, {{"Origin", kExtensionOrigin}, {"Origin", "https://e.com"}});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->status, 403);
    EXPECT_TRUE(bridge->state->recent_reports().empty()) << "no refused report is stored";
}

TEST_F(ExtensionBridgeThreads, AClientThatAsksFirstIsToldToContinueOnlyForAReport) {
    const Headers expect = {{"Expect", "100-continue"}};
    auto good = send("POST", "/report", R"({"reporterId":"e","windows":[]})", expect);
    ASSERT_TRUE(good);
    // exchange() sends the body without waiting for permission, so this counts what the bridge
    // chose to send: one 100 answer ahead of the 200.
    EXPECT_EQ(good->interim, 1);
    EXPECT_EQ(good->status, 200);

    Headers web = expect;
    web.emplace_back("Origin", "https://example.com");
    auto refused = send("POST", "/report", kGoodReport, web);
    ASSERT_TRUE(refused);
    // No interim answer, so the refusal was decided from the headers, before the client was
    // invited to send its body.
    EXPECT_EQ(refused->interim, 0);
    EXPECT_EQ(refused->status, 403);
    EXPECT_TRUE(has_cors(*refused));

    auto elsewhere = send("POST", "/other", kGoodReport, expect);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->interim, 0);
    EXPECT_EQ(elsewhere->status, 404);
    EXPECT_EQ(elsewhere->body, "not found");
    EXPECT_EQ(bridge->state->recent_reports().size(), 1u);
}

TEST_F(ExtensionBridgeThreads, OnlyTheLoopbackHostWithThePortIsServed) {
    const std::string p = std::to_string(port);
    // host_lines holds complete lines with their line breaks, so a case can have no Host at all or
    // two of them.
    struct Case {
        std::string host_lines;
        int status;
    };
    const std::vector<Case> cases = {
        {"Host: evil.example:" + p + "\r\n", 403},
        {"Host: 127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1) + "\r\n", 403},
        {"Host: 127.0.0.1\r\n", 403},
        {"", 403},
        {"Host: 127.0.0.1:" + p + "\r\nHost: evil.example:" + p + "\r\n", 403},
        {"Host: localhost:" + p + "\r\n", 200},
        {"Host: LOCALHOST:" + p + "\r\n", 200},
    };
    const std::string body = R"({"reporterId":"h","windows":[]})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host_lines);
        // Built by hand because request() adds a correct Host line to everything it writes.
        auto a = exchange(port, "POST /report HTTP/1.1\r\n" + c.host_lines +
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, c.status);
        EXPECT_TRUE(has_cors(*a));
    }
}

TEST_F(ExtensionBridgeThreads, ASilentConnectionHoldsUpOthersOnlyBriefly) {
    Socket idle(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr = loopback(port);
    // Connects first and sends nothing, so the bridge meets this connection before the report
    // below.
    ASSERT_EQ(::connect(idle.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Served after the silent one is given up on.
    auto a = send("POST", "/report", R"({"reporterId":"after","windows":[]})");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    ::setsockopt(idle.fd(), SOL_SOCKET, SO_RCVTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
    char byte;
    // recv() returns 0 for an orderly close. A timeout or a reset would give -1 and fail the test.
    EXPECT_EQ(::recv(idle.fd(), &byte, 1, 0), 0) << "the bridge closed the silent connection";
}

TEST(ExtensionBridgeBindThreads, APortHeldByAnotherSocketDisablesTheBridgeVisibly) {
    // holder has to live to the end of the test, as the port is taken only while its socket is
    // open.
    auto [holder, held] = hold_free_port();
    ASSERT_TRUE(holder);
    std::optional<ExtensionBridge> bridge;
    std::optional<std::uint16_t> bound;
    auto lines = test::stderr_lines([&] {
        bridge.emplace(ExtensionBridge::start(held));
        // Waiting inside the capture keeps it open until the bind has been decided, so the failure
        // line is among the lines compared below.
        bound = bridge->listening_port(kRealTimeout);
    });
    EXPECT_EQ(bound, std::nullopt);
    EXPECT_EQ(lines, std::vector<std::string>{"korvel[extension-bridge]: failed to bind 127.0.0.1:" +
                                              std::to_string(held) +
                                              ", extension bridge disabled: Address already in use"});
    // A bridge without a listener still has a usable, empty state, so its readers need no special
    // case.
    EXPECT_TRUE(bridge->state->recent_reports().empty());
}

TEST(ExtensionBridgeBindThreads, ASecondBridgeCannotShareThePort) {
    std::optional<ExtensionBridge> first;
    std::optional<std::uint16_t> port;
    auto lines = test::stderr_lines([&] {
        first.emplace(ExtensionBridge::start(0));
        port = first->listening_port(kRealTimeout);
    });
    ASSERT_TRUE(port);
    EXPECT_EQ(lines, std::vector<std::string>{"korvel[extension-bridge]: listening on 127.0.0.1:" + std::to_string(*port)});
    std::optional<ExtensionBridge> second;
    lines = test::stderr_lines([&] {
        second.emplace(ExtensionBridge::start(*port));
        EXPECT_EQ(second->listening_port(kRealTimeout), std::nullopt);
    });
    // Exactly one line, so the second bridge did not also announce that it listens.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("korvel[extension-bridge]: failed to bind 127.0.0.1:")) << lines[0];
    // The first still answers.
    auto a = exchange(*port, request("POST", "/report", *port, R"({"reporterId":"x","windows":[]})"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    // Each bridge has a state of its own: the report reaches the first and leaves the second
    // empty.
    EXPECT_EQ(first->state->recent_reports().size(), 1u);
    EXPECT_TRUE(second->state->recent_reports().empty());
}

TEST(ExtensionBridgeBindThreads, StoppingEndsTheListenerAndCanComeAtOnce) {
    auto immediate = ExtensionBridge::start(0);
    immediate.stop();  // before or while it binds: must not hang
    // A zero timeout suffices, since after stop() there is nothing left to wait for.
    EXPECT_EQ(immediate.listening_port(0ms), std::nullopt);

    auto bridge = ExtensionBridge::start(0);
    auto port = bridge.listening_port(kRealTimeout);
    ASSERT_TRUE(port);
    bridge.stop();
    EXPECT_EQ(exchange(*port, request("OPTIONS", "/", *port)), std::nullopt) << "nobody listens any more";
}

TEST_F(ExtensionBridgeThreads, ConcurrentReportersAndReadersAllGetThrough) {
    constexpr int kClients = 6;
    constexpr int kReportsEach = 5;
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kReportsEach; ++i) {
                // Reporter c has its window at left = c * 1000, from 0 to 5000, far enough apart
                // that a lookup by bounds cannot confuse two reporters.
                const std::string body = R"({"reporterId":"r)" + std::to_string(c) + R"(","windows":[{"left":)" +
                                         std::to_string(c * 1000) + R"(,"top":0,"width":800,"height":600}]})";
                auto a = send("POST", "/report", body);
                if (a && a->status == 200) ++ok;
            }
        });
    }
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            // Mixes a write, learn_profile(), with the reads while reports arrive. Until r0 has
            // reported, the lookup may find nobody, which is fine.
            if (auto id = bridge->state->reporter_for_bounds(0, 0, 800, 600)) bridge->state->learn_profile(*id, "P");
            (void)bridge->state->recent_reports();
        }
    });
    for (auto& t : clients) t.join();
    reader.join();
    EXPECT_EQ(ok.load(), kClients * kReportsEach);
    // A new report replaces the reporter's earlier one: 6 clients with 5 reports each are answered
    // 30 times but leave 6 entries.
    EXPECT_EQ(bridge->state->recent_reports().size(), static_cast<std::size_t>(kClients));
    for (int c = 0; c < kClients; ++c) {
        EXPECT_EQ(bridge->state->reporter_for_bounds(c * 1000, 0, 800, 600), "r" + std::to_string(c));
    }
}

}  // namespace
}  // namespace platform_macos::extension_bridge
