#pragma once
// Favicon downloads over HTTP(S). Favicon addresses come from outside (the
// extension's reports), so beyond the name rules a download checks the
// address each connection actually reaches, redirects included: a public
// name that resolves to a loopback, private, link-local or otherwise
// reserved address is refused. Only http and https are spoken, proxy
// settings from the environment are ignored, and at most two redirects are
// followed, each to an address the name rules would download.

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "switcher_core/image_ref.hpp"

namespace switcher::tab_visuals {

using switcher_core::image_ref::ImageRef;

inline constexpr std::string_view user_agent = "Korvel";
inline constexpr std::chrono::seconds request_time_limit{4};
inline constexpr int max_redirects = 2;

// True when a connection may be made to the address: only public unicast
// addresses (IPv4, and IPv6 global unicast outside the special ranges).
bool public_address(const sockaddr* address, socklen_t length);

// Whether a connection may be made to an address.
using AddressPolicy = std::function<bool(const sockaddr* address, socklen_t length)>;

struct HttpClientOptions {
    AddressPolicy address_policy = public_address;
    // Names pinned to addresses ("name:port:address", as the resolver's
    // override list takes them); the program pins none.
    std::vector<std::string> pinned_names;
    std::chrono::milliseconds time_limit = request_time_limit;
};

// A client for favicon downloads. Its settings never change after it is built.
class HttpClient {
public:
    // None when the HTTP library cannot be started.
    static std::shared_ptr<const HttpClient> build(HttpClientOptions options = {});

    // The favicon at `url`: a 2xx answer whose body of 1 to 65,536 bytes is a
    // recognised image. A transport error, the time limit, another status,
    // an address refused by the policy, a redirect not followed, an
    // oversized, empty or unrecognised body give none.
    std::optional<ImageRef> download(const std::string& url) const;

    explicit HttpClient(HttpClientOptions options);

private:
    HttpClientOptions options_;
};

// The program's client, built on first use with the strict policy; none
// when it could not be built (then every download fails).
std::shared_ptr<const HttpClient> http_client();

// The favicon at `url` through the program's client.
std::optional<ImageRef> download(const std::string& url);

}  // namespace switcher::tab_visuals
