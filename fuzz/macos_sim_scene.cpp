// Scene files are outside input to the stand-in: any bytes must give a
// loaded desktop or a named refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sim::test_host::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto problem = sim::load_scene_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (problem && problem->rfind("scene: ", 0) != 0) __builtin_trap();
    return 0;
}
