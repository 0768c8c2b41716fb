#pragma once
// The favicon rules: which favicon addresses are downloaded, decoded inline
// or never loaded, so that a download never reaches this machine or a
// private network.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace switcher_core::favicon {

// The program's favicon cache holds this many addresses.
inline constexpr std::size_t favicon_capacity = 256;

enum class FaviconUrlClass {
    Fetch,   // download it
    Inline,  // a data URL decoded on the spot
    Skip,    // never load it
};

// Largest data URL taken inline, counted from its comma: a 65,536-byte image
// in base64 plus the comma.
inline constexpr std::size_t max_inline_favicon_bytes = 87'389;
// Longest address that is ever downloaded.
inline constexpr std::size_t max_favicon_url_bytes = 2'048;

// Favicon addresses come from outside, so a download must never reach this
// machine or a private network.
FaviconUrlClass classify_favicon_url(std::string_view address);

// The host an http(s) address is judged by, as the HTTP client's URL parser
// reads it: trailing dots removed, ASCII lower-cased. None when the address
// is refused before its host is looked at: another scheme, an address the
// parser refuses (such as a bad port), user information, a bracketed IPv6
// literal, a zero byte.
std::optional<std::string> favicon_url_host(std::string_view address);

// True when downloads from this host are allowed. Only plain DNS names and
// public dotted-decimal IPv4 addresses pass.
bool public_host(std::string_view host);

// The IPv4 address that the HTTP client's URL parser reads from a host: one
// to four dot-separated parts, each decimal, octal (leading 0) or hexadecimal
// (0x); the last part fills the remaining bytes. None when it reads a name.
std::optional<std::uint32_t> read_ipv4_host(std::string_view host);

// Loopback, private, shared, link-local, "this network" and broadcast.
bool is_private_ipv4(std::uint32_t address);

}  // namespace switcher_core::favicon
