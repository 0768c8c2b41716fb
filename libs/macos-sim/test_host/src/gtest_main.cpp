// The main function of test programs over the stand-in Mac.
#include <gtest/gtest.h>

#include "macos_sim/test_host.hpp"

int main(int argc, char** argv) {
    sim::test_host::install();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
