#include <gtest/gtest.h>

#include "macos_sim/control.hpp"
#include "macos_sys/macos_sys.hpp"

namespace {

TEST(SimScene, DefaultSceneLoads) {
    sim::reset();
    EXPECT_EQ(sim::displays().size(), 2u);
    EXPECT_EQ(sim::spaces(), (std::vector<uint64_t>{1, 3, 4, 7}));
    EXPECT_EQ(sim::current_space(), 1u);
    EXPECT_GE(sim::windows().size(), 30u);
    EXPECT_GE(sim::apps().size(), 12u);
    EXPECT_EQ(sim::front_pid(), 440);  // Terminal's window is frontmost on Space 1
}

}  // namespace
