/*
 * Runs engine_without_gpu over a table of flag strings, one test per row, and compares its answer
 * with the row's.
 */
#include "app_lib/graphics.hpp"

#include <gtest/gtest.h>

namespace {

struct FlagsCase {
    const char* flags;
    bool without_gpu;
};

class EngineFlags : public testing::TestWithParam<FlagsCase> {};

TEST_P(EngineFlags, OnlyTheSwitchItselfTurnsTheGpuOff) {
    EXPECT_EQ(app_lib::graphics::engine_without_gpu(GetParam().flags), GetParam().without_gpu) << GetParam().flags;
}

// The switch counts only as a whole word between whitespace, tabs and newlines included. A longer
// switch, a leading x, or the same text as another switch's value leaves the result false.
INSTANTIATE_TEST_SUITE_P(Cases, EngineFlags,
                         testing::Values(FlagsCase{"", false}, FlagsCase{"   ", false},
                                         FlagsCase{"--disable-gpu", true},
                                         FlagsCase{"--no-sandbox --disable-gpu --lang=de", true},
                                         FlagsCase{"\t--disable-gpu\n", true},
                                         FlagsCase{"--disable-gpu-compositing", false},
                                         FlagsCase{"--disable-gpu-rasterization --enable-logging", false},
                                         FlagsCase{"x--disable-gpu", false},
                                         FlagsCase{"--lang=--disable-gpu", false}));

}  // namespace
