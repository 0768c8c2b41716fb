// A later launch's hand-over request, as the running instance reads it from
// its socket: never a crash, and what it accepts survives a round trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app_lib/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace app_lib::single_instance;
    const auto request = decode_request(std::string_view(reinterpret_cast<const char*>(data), size));
    if (request) {
        const auto again = decode_request(encode_request(*request));
        if (!again || !(*again == *request)) __builtin_trap();
    }
    return 0;
}
