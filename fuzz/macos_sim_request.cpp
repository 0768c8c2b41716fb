// Control requests come from other processes: any bytes must give one JSON
// reply line saying whether they were taken, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sim::test_host::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply = sim::handle_control_request(std::string_view(reinterpret_cast<const char*>(data), size));
    const bool taken = reply.rfind("{\"ok\":true", 0) == 0;
    const bool refused = reply.rfind("{\"ok\":false,\"error\":\"", 0) == 0;
    if ((!taken && !refused) || reply.find('\n') != std::string::npos) __builtin_trap();
    return 0;
}
