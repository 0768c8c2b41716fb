/*
 * Downloads one favicon with libcurl and returns it only if its bytes look like an image. Two
 * checks guard each request: the URL rules judge the address as text, and open_socket puts the
 * resolved IP address to the client's policy, since an ordinary name can resolve to a private
 * address. Redirects are followed by hand so that each target meets the URL rules again, and one
 * deadline covers the whole chain. A failed step ends in nullopt, without a reason.
 */
#include "switcher/tab_visuals_http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "switcher/tab_visuals.hpp"
#include "switcher_core/favicon.hpp"
#include "switcher_core/image_type.hpp"
#include "switcher_core/text.hpp"

namespace switcher::tab_visuals {

namespace {

// `network` is in host byte order with the bits below the prefix zero, or the comparison in
// public_v4 could not match. `prefix` must be 1 to 32, as a shift by 32 is undefined.
struct Range4 {
    std::uint32_t network;
    unsigned prefix;
};

// The IPv4 ranges beyond the private ones of the name rules that are not
// ordinary public unicast.
constexpr std::array<Range4, 8> reserved_v4{{
    {0xC0000000u, 24},  // protocol assignments
    {0xC0000200u, 24},  // documentation
    {0xC0586300u, 24},  // former 6to4 relays
    {0xC6120000u, 15},  // benchmarking
    {0xC6336400u, 24},  // documentation
    {0xCB007100u, 24},  // documentation
    {0xE0000000u, 4},   // multicast
    {0xF0000000u, 4},   // reserved, broadcast
}};

bool public_v4(std::uint32_t address) {
    if (switcher_core::favicon::is_private_ipv4(address)) return false;
    return std::none_of(reserved_v4.begin(), reserved_v4.end(), [&](const Range4& r) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - r.prefix);
        return (address & mask) == r.network;
    });
}

// Compares bit by bit from the top, so a prefix may end inside a byte. `network` needs enough
// bytes to cover it: 23 bits take three. With 2001:0000::/23, 2001:01ff:: is inside and
// 2001:0200:: outside.
bool in_prefix(const std::uint8_t* bytes, std::span<const std::uint8_t> network, unsigned prefix) {
    for (unsigned bit = 0; bit < prefix; ++bit) {
        const unsigned byte = bit / 8;
        const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        if ((bytes[byte] & mask) != (network[byte] & mask)) return false;
    }
    return true;
}

// Takes the 16 address bytes in network order. An IPv4-mapped address (::ffff:a.b.c.d) begins with
// a zero byte and so fails the first test, whatever its IPv4 part.
bool public_v6(const std::uint8_t* bytes) {
    // Global unicast only (2000::/3)...
    if ((bytes[0] & 0xE0) != 0x20) return false;
    // ...outside the protocol assignments (Teredo among them), 6to4,
    // documentation.
    static constexpr std::uint8_t ietf[] = {0x20, 0x01, 0x00};
    // A 6to4 address carries an IPv4 address in its next four bytes, which public_v4 would never
    // see.
    static constexpr std::uint8_t six_to_four[] = {0x20, 0x02};
    static constexpr std::uint8_t documentation[] = {0x20, 0x01, 0x0d, 0xb8};
    static constexpr std::uint8_t documentation_new[] = {0x3f, 0xff, 0x00};
    return !in_prefix(bytes, ietf, 23) && !in_prefix(bytes, six_to_four, 16) && !in_prefix(bytes, documentation, 32) &&
           !in_prefix(bytes, documentation_new, 20);
}

// Every connection passes here before its socket exists.
curl_socket_t open_socket(void* policy, curlsocktype purpose, curl_sockaddr* address) {
    const auto& allowed = *static_cast<const AddressPolicy*>(policy);
    // The address here is already resolved, so names that lead to a refused address stop at this
    // point. CURL_SOCKET_BAD makes curl fail the connection.
    if (purpose != CURLSOCKTYPE_IPCXN || !allowed(&address->addr, static_cast<socklen_t>(address->addrlen))) {
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct Body {
    std::vector<std::uint8_t> bytes;
};

// curl delivers the body in pieces. The stored size never passes the limit, so the subtraction
// cannot wrap; with 10 bytes of room left, a piece of 11 is refused whole.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    const std::size_t n = size * count;
    // Returning less than was given ends the transfer.
    if (n > max_favicon_bytes - body.bytes.size()) return 0;
    body.bytes.insert(body.bytes.end(), data, data + n);
    return n;
}

// Other 3xx answers, such as 304, are not redirects here and fail the 2xx check in download.
bool redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The static runs curl's global start once, even under concurrent first calls, and a failure is
// remembered.
bool library_started() {
    static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return started;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool public_address(const sockaddr* address, socklen_t length) {
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in v4;
        // Copied out because a sockaddr pointer need not be aligned for the larger type.
        std::memcpy(&v4, address, sizeof v4);
        return public_v4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        return public_v6(v6.sin6_addr.s6_addr);
    }
    return false;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

std::shared_ptr<const HttpClient> HttpClient::build(HttpClientOptions options) {
    // A client without a policy is never built, so open_socket can call it unchecked.
    if (!library_started() || !options.address_policy) return nullptr;
    return std::make_shared<const HttpClient>(std::move(options));
}

// Each call makes its own curl handle and only reads the client, so threads may download at the
// same time; the policy must then bear simultaneous calls.
std::optional<ImageRef> HttpClient::download(const std::string& url) const {
    // The address the rules judged is the one fetched: trimmed, and only
    // when they would download it.
    if (switcher_core::favicon::classify_favicon_url(url) != switcher_core::favicon::FaviconUrlClass::Fetch) {
        return std::nullopt;
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::nullopt;
    CURL* c = easy.get();
    // curl does not copy this list, so it must live until the transfers are over.
    std::unique_ptr<curl_slist, ListDeleter> pinned;
    for (const std::string& entry : options_.pinned_names) {
        // Appending returns the list's head, or null leaving the list as it was.
        curl_slist* head = curl_slist_append(pinned.get(), entry.c_str());
        if (!head) return std::nullopt;
        // Later appends return the same head; resetting to it again would free the list still in
        // use.
        if (!pinned) pinned.reset(head);
    }
    Body body;
    const std::string agent(user_agent);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Left off because curl would follow a redirect without asking the URL rules; the loop below
    // does both.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy also overrides the proxy variables of the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Keeps curl from using signals for its timeouts, which would disturb a program with many
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    // Stops early when the announced length is too large; on_body counts what really arrives.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_favicon_bytes));
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, const_cast<AddressPolicy*>(&options_.address_policy));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (pinned) curl_easy_setopt(c, CURLOPT_RESOLVE, pinned.get());

    const auto deadline = std::chrono::steady_clock::now() + options_.time_limit;
    std::string address(switcher_core::text::trim_white_space(url));
    for (int visited = 1;; ++visited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Must return at zero too, because curl reads a timeout of 0 as no limit. With a limit of
        // 5 s and 2 s spent, the next request gets 3000 ms.
        if (left.count() <= 0) return std::nullopt;
        // Drops the body of a redirect answer, which would otherwise precede the image's bytes.
        body.bytes.clear();
        curl_easy_setopt(c, CURLOPT_URL, address.c_str());
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (redirect_status(status)) {
            // A redirect that is not followed fails the download.
            char* target = nullptr;
            // With a limit of 3, the first three redirects are followed and a fourth fails, so at
            // most four requests are made.
            if (visited > max_redirects || curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target) != CURLE_OK ||
                target == nullptr ||
                switcher_core::favicon::classify_favicon_url(target) != switcher_core::favicon::FaviconUrlClass::Fetch) {
                return std::nullopt;
            }
            // The target's memory belongs to the curl handle, so it is copied before the next
            // request.
            address = target;
            continue;
        }
        if (status < 200 || status > 299) return std::nullopt;
        // The bytes decide, not the declared content type, so an HTML page sent with status 200 is
        // refused.
        if (body.bytes.empty() || !switcher_core::image_type::sniff_image_mime(std::span<const std::uint8_t>(body.bytes))) {
            return std::nullopt;
        }
        return ImageRef::bytes(std::move(body.bytes));
    }
}

// Built on first use and never deleted. If building failed, it stays null and every later download
// returns nullopt.
std::shared_ptr<const HttpClient> http_client() {
    static const auto* client = new std::shared_ptr<const HttpClient>(HttpClient::build());
    return *client;
}

std::optional<ImageRef> download(const std::string& url) {
    const auto client = http_client();
    if (!client) return std::nullopt;
    return client->download(url);
}

}  // namespace switcher::tab_visuals
