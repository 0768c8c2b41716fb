#include <gtest/gtest.h>

#include "test_host.hpp"

namespace host_test {

ManualClock& clock() {
    static ManualClock c;
    return c;
}

sys::host::DrainedMainQueue& main_queue() {
    static sys::host::DrainedMainQueue q;
    return q;
}

}  // namespace host_test

int main(int argc, char** argv) {
    static sys::host::PosixChildProcesses children;
    sys::host::install({&host_test::clock(), &host_test::main_queue(), &children});
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
