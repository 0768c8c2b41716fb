#include "switcher_core/favicon.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

#include "switcher_core/text.hpp"

namespace switcher_core::favicon {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(s[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

std::string_view without_trailing_dots(std::string_view s) {
    while (!s.empty() && s.back() == '.') {
        s.remove_suffix(1);
    }
    return s;
}

// Hosts whose last label is a number are addresses to some URL parser or
// resolver, even when this reading finds none.
bool ends_in_number(std::string_view host) {
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) {
        return false;
    }
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        return std::all_of(last.begin() + 2, last.end(), is_hex_digit);
    }
    return std::all_of(last.begin(), last.end(), is_digit);
}

// Four decimal parts 0 to 255 without leading zeros.
bool is_dotted_decimal(std::string_view host) {
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t end = pos;
        while (end < host.size() && is_digit(host[end])) {
            ++end;
        }
        const std::size_t len = end - pos;
        if (len == 0 || len > 3 || (len > 1 && host[pos] == '0')) {
            return false;
        }
        int value = 0;
        for (std::size_t i = pos; i < end; ++i) {
            value = value * 10 + (host[i] - '0');
        }
        if (value > 255) {
            return false;
        }
        ++parts;
        if (end == host.size()) {
            return parts == 4;
        }
        if (host[end] != '.' || parts == 4) {
            return false;
        }
        pos = end + 1;
    }
}

// Letters, digits, hyphen, underscore and dot: everything else is something the
// HTTP client would decode or convert first (percent escapes, international
// names) or refuse.
bool is_host_character(char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_' || c == '.';
}

}  // namespace

FaviconUrlClass classify_favicon_url(std::string_view address) {
    const std::string_view t = text::trim_white_space(address);
    if (starts_with_ignoring_case(t, "data:")) {
        if (!starts_with_ignoring_case(t, "data:image/")) {
            return FaviconUrlClass::Skip;
        }
        const std::size_t comma = t.find(',');
        if (comma == std::string_view::npos) {
            return FaviconUrlClass::Skip;
        }
        if (ascii_lowered(t.substr(0, comma)).find(";base64") == std::string::npos) {
            return FaviconUrlClass::Skip;
        }
        return t.size() - comma <= max_inline_favicon_bytes ? FaviconUrlClass::Inline : FaviconUrlClass::Skip;
    }
    if (t.size() > max_favicon_url_bytes) {
        return FaviconUrlClass::Skip;
    }
    const std::optional<std::string> host = favicon_url_host(t);
    return host && public_host(*host) ? FaviconUrlClass::Fetch : FaviconUrlClass::Skip;
}

std::optional<std::string> favicon_url_host(std::string_view address) {
    if (!starts_with_ignoring_case(address, "https://") && !starts_with_ignoring_case(address, "http://")) {
        return std::nullopt;
    }
    // The parser reads a C string: an address with a zero byte in it would
    // be judged by its first part only.
    if (address.find('\0') != std::string_view::npos) return std::nullopt;
    // The HTTP client's own parser, as a download reads the address.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto part = [&url](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD)) return std::nullopt;
    const std::optional<std::string> host = part(CURLUPART_HOST);
    if (!host || host->empty() || host->starts_with('[')) return std::nullopt;
    // The parser writes a numeric host in its canonical form; the rules
    // judge the host as written, so a host it rewrote is refused here.
    const std::string_view written = address.substr(address.find("://") + 3);
    if (!starts_with_ignoring_case(written, ascii_lowered(*host)) ||
        (written.size() > host->size() && std::string_view(":/?#").find(written[host->size()]) == std::string_view::npos)) {
        return std::nullopt;
    }
    return ascii_lowered(without_trailing_dots(*host));
}

bool public_host(std::string_view host_text) {
    const std::string host = ascii_lowered(without_trailing_dots(host_text));
    if (host.empty()) {
        return false;
    }
    // Also refuses control characters and every kind of white space.
    if (!std::all_of(host.begin(), host.end(), is_host_character)) {
        return false;
    }
    const std::string_view h = host;
    if (h == "localhost" || h.ends_with(".localhost") || h.ends_with(".local") || h.ends_with(".internal") ||
        h.ends_with(".lan")) {
        return false;
    }
    if (const std::optional<std::uint32_t> address = read_ipv4_host(h)) {
        // Other spellings of public addresses are refused as well: only the
        // canonical form is unambiguous to every reader.
        return !is_private_ipv4(*address) && is_dotted_decimal(h);
    }
    if (ends_in_number(h)) {
        return false;
    }
    const bool numeric_looking = std::all_of(h.begin(), h.end(), [](char c) { return is_digit(c) || c == '.' || c == 'x'; });
    return !numeric_looking;
}

std::optional<std::uint32_t> read_ipv4_host(std::string_view host) {
    // Each part reads like strtoul with base 0, as the HTTP client does.
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    std::size_t pos = 0;
    while (true) {
        if (pos >= host.size() || !is_digit(host[pos])) {
            return std::nullopt;
        }
        unsigned base = 10;
        if (host[pos] == '0') {
            if (pos + 2 < host.size() && (host[pos + 1] == 'x' || host[pos + 1] == 'X') && is_hex_digit(host[pos + 2])) {
                base = 16;
                pos += 2;
            } else {
                base = 8;
            }
        }
        std::uint64_t value = 0;
        while (pos < host.size()) {
            const char c = host[pos];
            unsigned digit;
            if (is_digit(c)) {
                digit = static_cast<unsigned>(c - '0');
            } else if (base == 16 && is_hex_digit(c)) {
                digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
            } else {
                break;
            }
            if (digit >= base) {
                break;
            }
            value = value * base + digit;
            if (value > 0xFFFF'FFFFu) {
                return std::nullopt;
            }
            ++pos;
        }
        parts[count++] = value;
        if (pos == host.size()) {
            break;
        }
        if (host[pos] != '.' || count == 4) {
            return std::nullopt;
        }
        ++pos;
    }
    // The last part fills the bytes that the earlier ones leave.
    std::uint64_t address = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF) {
            return std::nullopt;
        }
        address |= parts[i] << (24 - 8 * i);
    }
    const unsigned last_bits = 32 - 8 * static_cast<unsigned>(count - 1);
    if (last_bits < 32 && parts[count - 1] >= (std::uint64_t{1} << last_bits)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(address | parts[count - 1]);
}

bool is_private_ipv4(std::uint32_t address) {
    struct Range {
        std::uint32_t network;
        unsigned prefix;
    };
    static constexpr std::array<Range, 8> ranges{{
        {0x00000000u, 8},   // this network
        {0x0A000000u, 8},   // private
        {0x64400000u, 10},  // shared address space
        {0x7F000000u, 8},   // loopback
        {0xA9FE0000u, 16},  // link-local
        {0xAC100000u, 12},  // private
        {0xC0A80000u, 16},  // private
        {0xFFFFFFFFu, 32},  // broadcast
    }};
    for (const Range& range : ranges) {
        const std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix);
        if ((address & mask) == range.network) {
            return true;
        }
    }
    return false;
}

}  // namespace switcher_core::favicon
