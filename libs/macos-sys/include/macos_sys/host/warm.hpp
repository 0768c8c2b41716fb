#pragma once
// A window of real time in which a thread on the road of a key busy-waits for
// its next piece of work instead of sleeping. Waking a sleeping thread costs
// a scheduler round trip (tens of microseconds, on a busy virtual machine up
// to milliseconds); a spinning one sees the work at once. Spinning burns a
// core, so a window is opened only while a switch session runs (or its
// shortcut's modifiers are held) and machines with few cores never spin.
//
// The spinners are real-time threads, and the system stops every real-time
// thread of a core that has spent 95% of a second on them (for the rest of
// that second); so spinning draws on a budget that refills at half of real
// time and holds at most a fifth of a second: no second has more than 0.7 s
// of spinning.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace sys::host {

// One pause of a busy-wait loop: lets the sibling hyperthread run.
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class WarmWindow {
public:
    // Nanoseconds on a monotonic clock; tests hand in their own.
    using Now = std::int64_t (*)() noexcept;
    explicit WarmWindow(Now now = steady_ns) noexcept : now_(now) {}
    WarmWindow(const WarmWindow&) = delete;
    WarmWindow& operator=(const WarmWindow&) = delete;

    static constexpr std::int64_t kBudgetCap = 200'000'000;  // ns
    static constexpr std::int64_t kMinimumSpin = 1'000'000;  // ns: less is not worth starting

    // Keeps the window open for at least `length` from now; a no-op where the
    // machine has fewer than four cores.
    void extend(std::chrono::nanoseconds length) noexcept {
        if (!machine_can_spin()) return;
        const std::int64_t until = now_() + length.count();
        std::int64_t seen = until_ns_.load(std::memory_order_relaxed);
        while (seen < until && !until_ns_.compare_exchange_weak(seen, until, std::memory_order_release,
                                                                std::memory_order_relaxed)) {
        }
    }
    // Closes the window now.
    void close() noexcept { until_ns_.store(0, std::memory_order_release); }
    bool open() const noexcept {
        const std::int64_t until = until_ns_.load(std::memory_order_acquire);
        return until != 0 && now_() < until;
    }
    // Open, with enough budget left to start a spin.
    bool can_spin() const noexcept { return open() && budget(now_()) >= kMinimumSpin; }

    // One spin at a time per window: its bounds and its charge.
    class Spin {
    public:
        explicit Spin(WarmWindow& window) noexcept
            : window_(window), start_(window.now_()), allowed_(window.budget(start_)) {}
        Spin(const Spin&) = delete;
        Spin& operator=(const Spin&) = delete;
        ~Spin() { window_.charge(start_, window_.now_()); }
        // False once the window closed or the budget is spent.
        bool go_on() const noexcept {
            return window_.now_() - start_ < allowed_ && window_.open();
        }

    private:
        WarmWindow& window_;
        std::int64_t start_;
        std::int64_t allowed_;
    };

    // Spins until `arrived()` holds, the window closes, the budget is spent
    // or `give_up()` holds (asked only now and then, like the window).
    template <class Arrived, class GiveUp>
    void spin(Arrived&& arrived, GiveUp&& give_up) {
        const Spin spin(*this);
        for (unsigned spins = 1; !arrived(); ++spins) {
            cpu_relax();
            if (spins % 64 == 0 && (!spin.go_on() || give_up())) return;
        }
    }

    static bool machine_can_spin() noexcept {
        static const bool can = std::thread::hardware_concurrency() >= 4;
        return can;
    }

    // Real time: the window bounds real CPU spent, whatever clock the seam has.
    static std::int64_t steady_ns() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
private:
    std::int64_t budget(std::int64_t now) const noexcept {
        const std::int64_t refill = (now - charged_at_.load(std::memory_order_relaxed)) / 2;
        return std::min(kBudgetCap, left_.load(std::memory_order_relaxed) + refill);
    }
    void charge(std::int64_t start, std::int64_t end) noexcept {
        left_.store(budget(end) - (end - start), std::memory_order_relaxed);
        charged_at_.store(end, std::memory_order_relaxed);
    }

    const Now now_;
    std::atomic<std::int64_t> until_ns_{0};
    // Spins of one window never overlap, so these need no stronger order.
    std::atomic<std::int64_t> left_{kBudgetCap};
    std::atomic<std::int64_t> charged_at_{now_()};
};

}  // namespace sys::host
