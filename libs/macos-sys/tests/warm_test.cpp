#include "macos_sys/host/warm.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sys::host {
namespace {

using namespace std::chrono_literals;

std::atomic<std::int64_t> fake_now{1'000'000'000};
std::int64_t fake_clock() noexcept { return fake_now.load(); }
void pass(std::chrono::nanoseconds d) { fake_now += d.count(); }

class WarmWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WarmWindow::machine_can_spin()) GTEST_SKIP() << "fewer than four cores: nothing ever spins";
    }
    WarmWindow window{fake_clock};
};

TEST_F(WarmWindowTest, OpensForTheLongestLengthAskedAndClosesAtOnce) {
    EXPECT_FALSE(window.open());
    window.extend(300ms);
    window.extend(100ms);  // a shorter one does not cut the first
    pass(299ms);
    EXPECT_TRUE(window.open());
    EXPECT_TRUE(window.can_spin());
    pass(1ms);
    EXPECT_FALSE(window.open());
    EXPECT_FALSE(window.can_spin());

    window.extend(1s);
    window.close();
    EXPECT_FALSE(window.open());
}

TEST_F(WarmWindowTest, ASpinEndsWhenTheWindowCloses) {
    window.extend(1s);
    const WarmWindow::Spin spin(window);
    pass(10ms);
    EXPECT_TRUE(spin.go_on());
    window.close();
    EXPECT_FALSE(spin.go_on());
}

// The system stops every real-time thread of a core that spends 95% of a
// second on them: however long the window stays open, spinning takes at most
// three quarters of the time, beyond the first half second.
TEST_F(WarmWindowTest, SpinningNeverTakesMoreThanThreeQuartersOfTheTime) {
    const std::int64_t start = fake_now.load();
    window.extend(1h);
    std::int64_t spun = 0;
    int spins = 0;
    while (fake_now.load() - start < std::chrono::nanoseconds(20s).count()) {
        if (!window.can_spin()) {
            pass(1ms);  // asleep until the next message
            continue;
        }
        ++spins;
        const WarmWindow::Spin spin(window);
        while (spin.go_on()) {
            pass(100us);
            spun += std::chrono::nanoseconds(100us).count();
        }
    }
    const std::int64_t elapsed = fake_now.load() - start;
    EXPECT_GT(spins, 1) << "the budget refills";
    EXPECT_LE(spun, elapsed / 4 * 3 + WarmWindow::kBudgetCap);
    EXPECT_GE(spun, elapsed / 2) << "a window open that long spins most of the time";
}

TEST_F(WarmWindowTest, ABudgetSpentLeavesNoSpinUntilItRefills) {
    window.extend(1h);
    {
        const WarmWindow::Spin spin(window);
        while (spin.go_on()) pass(1ms);
    }
    EXPECT_FALSE(window.can_spin());
    pass(2ms);  // three quarters of it come back: 1.5 ms, enough to start
    EXPECT_TRUE(window.can_spin());
}

}  // namespace
}  // namespace sys::host
