// Host and Origin headers of requests to the loopback endpoint: only the
// exact loopback forms with the port and extension origins pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform_macos/extension_bridge.hpp"

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform_macos::extension_bridge;
    if (size < 2) return 0;
    const auto port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::string_view header(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string suffix = ":" + std::to_string(port);
    if (host_allowed(header, port) && header != "127.0.0.1" + suffix && lower(header) != "localhost" + suffix) {
        std::abort();
    }
    if (origin_allowed(header) && (header.size() != 51 || !header.starts_with("chrome-extension://"))) std::abort();
    return 0;
}
