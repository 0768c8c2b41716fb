#include "macos_sys/host/warm.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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
// second on them: however long the window stays open, no second holds more
// than 0.7 s of spinning, and over a long while it is half the time.
TEST_F(WarmWindowTest, NoSecondHoldsMoreThanSevenTenthsOfSpinning) {
    constexpr std::int64_t kStep = 100'000;  // ns
    const std::int64_t start = fake_now.load();
    window.extend(1h);
    std::vector<bool> spinning;  // per step
    while (fake_now.load() - start < std::chrono::nanoseconds(20s).count()) {
        if (!window.can_spin()) {
            pass(std::chrono::nanoseconds(kStep));  // asleep until the next message
            spinning.push_back(false);
            continue;
        }
        const WarmWindow::Spin spin(window);
        while (spin.go_on()) {
            pass(std::chrono::nanoseconds(kStep));
            spinning.push_back(true);
        }
    }
    constexpr std::size_t kSecond = 1'000'000'000 / kStep;
    std::size_t in_window = 0;
    std::size_t worst = 0;
    for (std::size_t i = 0; i < spinning.size(); ++i) {
        if (spinning[i]) ++in_window;
        if (i >= kSecond && spinning[i - kSecond]) --in_window;
        worst = std::max(worst, in_window);
    }
    EXPECT_LE(worst, kSecond * 7 / 10);
    const auto spun = static_cast<std::size_t>(std::count(spinning.begin(), spinning.end(), true));
    EXPECT_GE(spun, spinning.size() * 45 / 100) << "a window open that long spins about half the time";
    EXPECT_LE(spun, spinning.size() * 55 / 100);
}

TEST_F(WarmWindowTest, ABudgetSpentLeavesNoSpinUntilItRefills) {
    window.extend(1h);
    {
        const WarmWindow::Spin spin(window);
        while (spin.go_on()) pass(1ms);
    }
    EXPECT_FALSE(window.can_spin());
    pass(2ms);  // half of it comes back: 1 ms, enough to start
    EXPECT_TRUE(window.can_spin());
}

}  // namespace
}  // namespace sys::host
