// Favicon addresses posted by the browser extension, and the bytes a
// download brings back: classification must never fetch a host that is not
// public, and image typing must never read past the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "switcher_core/favicon.hpp"
#include "switcher_core/image_type.hpp"
#include "switcher_core/text.hpp"

using namespace switcher_core::favicon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view address(reinterpret_cast<const char*>(data), size);
    const FaviconUrlClass kind = classify_favicon_url(address);
    if (kind == FaviconUrlClass::Fetch) {
        const std::string_view trimmed = switcher_core::text::trim_white_space(address);
        const auto host = favicon_url_host(trimmed);
        if (!host || !public_host(*host) || trimmed.size() > max_favicon_url_bytes) std::abort();
        if (const auto ip = read_ipv4_host(*host); ip && is_private_ipv4(*ip)) std::abort();
        for (const char c : *host) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
            if (!plain) std::abort();
        }
    }
    public_host(address);
    read_ipv4_host(address);
    switcher_core::image_type::sniff_image_mime(std::span(data, size));
    return 0;
}
