// Control requests come from other processes: any bytes must give one JSON
// reply line saying whether they were taken, never a crash, and a refused
// request leaves the desktop as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"

namespace {

// The desktop as a client reads it, without the clock, which every call moves.
std::string desktop() {
    std::string state = sim::handle_control_request(R"({"cmd": "state"})");
    const auto clock = state.find(",\"clock_ns\":");
    return clock == std::string::npos ? state : state.substr(0, clock);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sim::test_host::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Taken launches and window openings pile up; start again now and then.
    if (sim::apps().size() > 200 || sim::windows().size() > 400) sim::reset();
    const std::string before = desktop();
    const std::string reply = sim::handle_control_request(std::string_view(reinterpret_cast<const char*>(data), size));
    const bool taken = reply.rfind("{\"ok\":true", 0) == 0;
    const bool refused = reply.rfind("{\"ok\":false,\"error\":\"", 0) == 0;
    if ((!taken && !refused) || reply.find('\n') != std::string::npos) __builtin_trap();
    if (refused && desktop() != before) __builtin_trap();
    return 0;
}
