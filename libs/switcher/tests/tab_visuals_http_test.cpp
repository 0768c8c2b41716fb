// Favicon downloads against a local HTTP server: image types, size and time
// limits, status codes, redirects, and the address each connection reaches.

#include "switcher/tab_visuals_http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "favicon_server.hpp"
#include "switcher/tab_visuals.hpp"

namespace switcher::tab_visuals {
namespace {

using namespace std::chrono_literals;
using switcher::testing::FaviconServer;

// Eight signature bytes plus four filler bytes make the explicit length of 12. The tests expect
// this to pass as an image, so recognition rests on the leading bytes and needs no complete PNG.
const std::string png_body("\x89PNG\r\n\x1a\n-png", 12);

// A failed download and an image that holds no bytes, such as one given as a path, both come out
// as nullopt, so either fails a comparison with an expected body. The bytes sit behind a holder
// that is itself reached by pointer, hence the double dereference.
std::optional<std::string> body_of(const std::optional<ImageRef>& image) {
    if (!image || !image->as_bytes()) return std::nullopt;
    const auto& bytes = **image->as_bytes();
    return std::string(bytes.begin(), bytes.end());
}

class FaviconDownloadTest : public ::testing::Test {
protected:
    // What a slow answer waits for; declared before the server, so that it
    // outlives the server's handlers.
    std::mutex gate_mutex;
    std::condition_variable gate;
    // Guarded by gate_mutex and never set back within a test, so a handler that reaches the gate
    // after the release passes straight through.
    bool released = false;
    FaviconServer server;
    std::mutex mutex;
    std::vector<std::string> requests;  // path and user agent of each request

    void SetUp() override {
        // Recorded before the answer goes out, so a client that has its
        // answer finds its request here.
        server.http().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            // Handlers run on the server's threads while the test reads the list through seen(),
            // so both sides take this mutex.
            std::lock_guard lock(mutex);
            requests.push_back(req.path + " " + req.get_header_value("User-Agent"));
            // Unhandled lets routing go on to the handler the test registered for the path.
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    // Runs before the members are destroyed, so a handler still waiting at the gate wakes at once
    // instead of using up its ten seconds.
    void TearDown() override { release(); }
    void release() {
        {
            // The flag changes under the mutex the waiter holds while it tests the flag. Without
            // it the notification could fall between that test and the sleep and be missed.
            std::lock_guard lock(gate_mutex);
            released = true;
        }
        gate.notify_all();
    }
    // Body, type and status are copied into the handler, which runs after this call has returned
    // and its arguments are gone.
    void serve(const std::string& path, std::string body, const std::string& type = "image/png", int status = 200) {
        server.http().Get(path, [body, type, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, type);
        });
    }
    // The location goes out exactly as given, so a test can send a relative address, another
    // scheme or an empty value.
    void redirect(const std::string& path, const std::string& location, int status = 302) {
        server.http().Get(path, [location, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("Location", location);
        });
    }
    // Returns a copy made under the lock, so the caller can walk it while handlers go on
    // recording.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

TEST_F(FaviconDownloadTest, EachImageTypeDownloadsAsItsBytes) {
    // Bodies with zero bytes need an explicit length, because a plain literal would end at its
    // first zero: the ico body would be empty instead of 9 bytes and the webp body 5 bytes instead
    // of 16.
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"png", png_body},
        {"jpeg", std::string("\xff\xd8\xff\xe0jpeg", 8)},
        {"gif", "GIF89a-gif"},
        {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)},
        {"ico", std::string("\0\0\1\0\1\0ico", 9)},
        {"bmp", "BM-bitmap"},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
    };
    // The type the server names plays no part.
    for (const auto& [name, body] : bodies) serve("/" + name, body, "application/octet-stream");
    const auto client = server.client();
    ASSERT_TRUE(client);
    for (const auto& [name, body] : bodies) {
        SCOPED_TRACE(name);
        EXPECT_EQ(body_of(client->download(server.url("/" + name))), body);
    }
    // An entry is the path, a space and the user agent. The space in the suffix keeps a longer
    // word that merely ends the same way from passing.
    for (const std::string& request : seen()) EXPECT_TRUE(request.ends_with(" Korvel")) << request;
}

TEST_F(FaviconDownloadTest, AnythingButASmallImageAnsweredWithSuccessGivesNone) {
    // The filler makes up for the 12 bytes of png_body, so the body is exactly max_favicon_bytes
    // long. That size still passes; the next route adds a single byte and must fail.
    const std::string largest = png_body + std::string(max_favicon_bytes - png_body.size(), 'x');
    serve("/largest", largest);
    serve("/announced-too-large", largest + "x");
    // Without a length announced, the body is cut off once it grows too large.
    server.http().Get("/streamed-too-large", [&](const httplib::Request&, httplib::Response& res) {
        // The library calls the provider again and again with the number of bytes produced so far.
        // The stream ends only more than 4096 bytes past the limit, so a client that read all of
        // it would hold a body that is clearly too large.
        res.set_chunked_content_provider("image/png", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset > max_favicon_bytes + 4096) {
                sink.done();
                return true;
            }
            // Offset 0 sends the 12 bytes that make the body look like a PNG, the next call starts
            // at 12 and the one after at 4108. Size is therefore the only ground for refusing it.
            const std::string piece = offset == 0 ? png_body : std::string(4096, 'x');
            return sink.write(piece.data(), piece.size());
        });
    });
    serve("/text", "<html>not found</html>", "text/html");
    serve("/empty", "");
    // The 404 and 500 answers carry a body that would pass as an image, so it is the status that
    // refuses them.
    serve("/missing", png_body, "image/png", 404);
    serve("/server-error", png_body, "image/png", 500);
    serve("/not-modified", png_body, "image/png", 304);
    const auto client = server.client();
    struct Case {
        const char* path;
        bool image;
    };
    // No route exists for /nowhere, so the server answers it with its own 404.
    for (const Case c : {Case{"/largest", true}, Case{"/announced-too-large", false}, Case{"/streamed-too-large", false},
                         Case{"/text", false}, Case{"/empty", false}, Case{"/missing", false},
                         Case{"/server-error", false}, Case{"/not-modified", false}, Case{"/nowhere", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(client->download(server.url(c.path)).has_value(), c.image);
    }
}

TEST_F(FaviconDownloadTest, ASlowAnswerIsCutAtTheTimeLimit) {
    server.http().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(gate_mutex);
        // Nothing releases the gate before TearDown, so during the download this handler holds its
        // answer for up to ten seconds, far beyond the client's 200 ms.
        gate.wait_for(lock, 10s, [&] { return released; });
        res.set_content(png_body, "image/png");
    });
    const auto client = server.client({}, 200ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->download(server.url("/slow")));
    // Five seconds lies between the 200 ms limit and the ten seconds the handler waits: a slow
    // machine still passes, a client that sat out the answer does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(FaviconDownloadTest, AtMostTwoRedirectsAreFollowedEachToAnAddressThatWouldBeDownloaded) {
    // This server would answer with an image, so a redirect that was wrongly followed to it would
    // yield one and fail its case.
    FaviconServer private_network;
    private_network.http().Get("/icon.png", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(png_body, "image/png");
    });
    serve("/icon.png", png_body);
    redirect("/one", server.url("/icon.png"));
    redirect("/relative", "/icon.png", 301);
    // /two leads over /one to /icon.png, which makes two redirects and is still followed. /three
    // puts one more in front and gives none. The step through cdn.example also shows that a change
    // of host name is allowed.
    redirect("/two", server.url("/one", "cdn.example"), 307);
    redirect("/three", server.url("/two"), 308);
    redirect("/to-loopback", "http://127.0.0.1:" + std::to_string(private_network.port()) + "/icon.png");
    redirect("/to-private-name", private_network.url("/icon.png", "intranet.example"));
    redirect("/to-ftp", "ftp://icons.example/icon.png");
    redirect("/to-file", "file:///etc/passwd");
    // Here /nowhere is a redirect with an empty Location, not a path without a route.
    redirect("/nowhere", "");
    // intranet.example is a public-looking name whose address is the other
    // server's: a private network for the policy.
    auto pins = FaviconServer::pins({"cdn.example"}, server.port());
    pins.push_back("intranet.example:" + std::to_string(private_network.port()) + ":127.0.0.1");
    pins.push_back("icons.example:" + std::to_string(server.port()) + ":127.0.0.1");
    const auto client = HttpClient::build({server.policy(), pins, request_time_limit});
    struct Case {
        const char* path;
        bool image;
    };
    for (const Case c : {Case{"/one", true}, Case{"/relative", true}, Case{"/two", true}, Case{"/three", false},
                         Case{"/to-loopback", false}, Case{"/to-private-name", false}, Case{"/to-ftp", false},
                         Case{"/to-file", false}, Case{"/nowhere", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(client->download(server.url(c.path)).has_value(), c.image);
    }
}

TEST_F(FaviconDownloadTest, APublicNameThatResolvesToAPrivateAddressIsNeverContacted) {
    serve("/icon.png", png_body);
    // The program's policy, with the name pinned to the loopback address.
    const auto strict = HttpClient::build({public_address, FaviconServer::pins({"icons.example"}, server.port())});
    EXPECT_FALSE(strict->download(server.url("/icon.png")));
    // Must come before the next download, which does add a request. An empty list shows that the
    // refusal came before any request was sent, not after an answer.
    EXPECT_TRUE(seen().empty());
    EXPECT_TRUE(server.client()->download(server.url("/icon.png"))) << "the same request through the test policy";
}

TEST_F(FaviconDownloadTest, TheTrimmedAddressThatWasJudgedIsFetched) {
    serve("/icon.png", png_body);
    const auto client = server.client();
    EXPECT_EQ(body_of(client->download(" \t" + server.url("/icon.png") + "\n")), png_body);
    // Addresses the rules refuse are not fetched at all.
    const std::string port = std::to_string(server.port());
    // The first address points straight at the running server, which would answer with an image,
    // so the refusal comes from judging the address itself.
    const std::vector<std::string> refused_addresses = {"http://127.0.0.1:" + port + "/icon.png",
                                                        "http://localhost:" + port + "/icon.png",
                                                        "ftp://icons.example/icon.png",
                                                        "data:image/png;base64,iVBORw0KGgo="};
    for (const std::string& refused : refused_addresses) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(client->download(refused));
    }
    // The one entry belongs to the padded address above; the refused ones added nothing.
    EXPECT_EQ(seen(), std::vector<std::string>{"/icon.png Korvel"});
}

TEST_F(FaviconDownloadTest, ProxySettingsOfTheEnvironmentAreIgnored) {
    serve("/icon.png", png_body);
    // A proxy that would answer every request itself.
    FaviconServer proxy;
    // The pattern matches any path, and the body is a GIF, so an answer from the proxy cannot be
    // taken for the server's PNG.
    proxy.http().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("GIF89a-proxy", "image/gif");
    });
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        ::setenv(name, proxy_url.c_str(), 1);
    }
    // The client is built while the variables are set, so reading them either at build time or at
    // request time would show up here.
    const auto got = body_of(server.client()->download(server.url("/icon.png")));
    // The environment belongs to the whole process; left in place, the variables would point later
    // tests at a proxy that no longer runs.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    EXPECT_EQ(got, png_body);
}

// The check is an EXPECT because a fatal assertion cannot be used in a function that returns a
// value. Text that does not parse is reported, and the address stays 0.0.0.0.
sockaddr_in v4(const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    EXPECT_EQ(inet_pton(AF_INET, text, &a.sin_addr), 1) << text;
    return a;
}

sockaddr_in6 v6(const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(80);
    EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
    return a;
}

TEST(PublicAddress, OnlyPublicUnicastAddressesMayBeReached) {
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case v4_cases[] = {
        {"93.184.216.34", true}, {"8.8.8.8", true},         {"1.1.1.1", true},        {"0.0.0.0", false},
        {"10.1.2.3", false},     {"100.64.0.1", false},     {"100.128.0.1", true},    {"127.0.0.1", false},
        {"127.255.0.9", false},  {"169.254.169.254", false}, {"172.16.0.1", false},   {"172.31.255.255", false},
        {"172.32.0.1", true},    {"192.0.0.8", false},      {"192.0.2.1", false},     {"192.88.99.1", false},
        {"192.168.1.1", false},  {"198.18.0.1", false},     {"198.19.255.1", false},  {"198.51.100.7", false},
        {"203.0.113.9", false},  {"224.0.0.1", false},      {"239.255.255.250", false}, {"240.0.0.1", false},
        {"255.255.255.255", false},
    };
    for (const Case& c : v4_cases) {
        const sockaddr_in a = v4(c.address);
        EXPECT_EQ(public_address(reinterpret_cast<const sockaddr*>(&a), sizeof a), c.allowed) << c.address;
    }
    const Case v6_cases[] = {
        {"2606:4700::1111", true}, {"2a00:1450:4001::200e", true}, {"::1", false},          {"::", false},
        {"::ffff:127.0.0.1", false}, {"::ffff:8.8.8.8", false},    {"64:ff9b::7f00:1", false}, {"fe80::1", false},
        {"fc00::1", false},         {"fd12:3456::1", false},       {"fec0::1", false},      {"ff02::1", false},
        {"2001:db8::1", false},     {"2001::1", false},            {"2002:7f00:1::1", false}, {"3fff::1", false},
    };
    for (const Case& c : v6_cases) {
        const sockaddr_in6 a = v6(c.address);
        EXPECT_EQ(public_address(reinterpret_cast<const sockaddr*>(&a), sizeof a), c.allowed) << c.address;
    }
    const sockaddr_in short_one = v4("8.8.8.8");
    // The same address passes at full length in the table above, so here the missing byte alone
    // causes the refusal. A null address of length zero is refused too.
    EXPECT_FALSE(public_address(reinterpret_cast<const sockaddr*>(&short_one), sizeof short_one - 1));
    EXPECT_FALSE(public_address(nullptr, 0));
}

}  // namespace
}  // namespace switcher::tab_visuals
