#pragma once
// A lock of the stand-in that a real-time waiter does not wait out behind
// ordinary threads.
//
// On the Mac the platform calls are messages to other processes; here every
// call takes a few locks shared by the whole program, from the key threads
// (real-time) and from ordinary threads alike. Two things would keep a key
// thread waiting for milliseconds: an ordinary holder that the scheduler sets
// aside, and an ordinary thread calling in a loop (an element scan) that takes
// the lock again before the woken waiter runs. So while a real-time thread
// waits, ordinary threads hold back from the lock, and the holder is raised
// to real-time until the waiter has it. (The kernel's priority-inheriting
// locks hand every contended lock straight to the next waiter instead, and
// busy ordinary threads queue up behind waiters that are not running yet.)
//
// Costs an atomic load beyond the lock itself unless a real-time thread waits.

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <type_traits>

namespace sim {

namespace boosting_detail {

inline pid_t this_thread_id() noexcept {
    thread_local const pid_t id = gettid();
    return id;
}

inline bool this_thread_real_time() noexcept {
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

// The ordinary threads raised for waiters, with the number of locks that lent
// to each: a thread is raised by the first and lowered by the last.
class Lent {
public:
    static Lent& all() {
        static auto* lent = new Lent();  // used by threads still running at exit
        return *lent;
    }

    // False when the thread is not ordinary or the system refuses.
    bool lend(pid_t thread) {
        std::lock_guard lock(mutex_);
        if (const auto it = counts_.find(thread); it != counts_.end()) {
            ++it->second;
            return true;
        }
        if (sched_getscheduler(thread) != SCHED_OTHER) return false;
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) return false;
        counts_.emplace(thread, 1);
        return true;
    }

    void give_back(pid_t thread) {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(thread);
        if (it == counts_.end() || --it->second != 0) return;
        counts_.erase(it);
        sched_param param{};
        (void)sched_setscheduler(thread, SCHED_OTHER, &param);  // keeps its nice value
    }

private:
    std::mutex mutex_;
    std::map<pid_t, unsigned> counts_;
};

}  // namespace boosting_detail

// `M` is std::timed_mutex or std::recursive_timed_mutex.
template <class M>
class BoostingMutex {
public:
    BoostingMutex() = default;
    BoostingMutex(const BoostingMutex&) = delete;
    BoostingMutex& operator=(const BoostingMutex&) = delete;

    void lock() {
        const pid_t me = boosting_detail::this_thread_id();
        if constexpr (kRecursive) {
            if (owner_.load(std::memory_order_relaxed) == me) {
                mutex_.lock();
                ++depth_;
                return;
            }
        }
        hold_back();
        if (!mutex_.try_lock()) wait();
        owner_.store(me);
        depth_ = 1;
    }

    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        const pid_t me = boosting_detail::this_thread_id();
        if (kRecursive && owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
        } else {
            owner_.store(me);
            depth_ = 1;
        }
        return true;
    }

    void unlock() {
        if (--depth_ == 0) owner_.store(0);
        mutex_.unlock();
    }

private:
    static constexpr bool kRecursive = std::is_same_v<M, std::recursive_timed_mutex>;
    // How often a waiter looks again who holds the lock.
    static constexpr std::chrono::microseconds kLookAgain{200};

    // An ordinary thread waits until no real-time thread does. (A thread
    // already holding the lock never gets here, so the waiter it holds up is
    // not waiting for it.)
    void hold_back() {
        for (unsigned waiting = real_time_waiting_.load(); waiting != 0; waiting = real_time_waiting_.load()) {
            if (boosting_detail::this_thread_real_time()) return;
            real_time_waiting_.wait(waiting);
        }
    }

    void wait() {
        if (!boosting_detail::this_thread_real_time()) {
            mutex_.lock();
            return;
        }
        real_time_waiting_.fetch_add(1);
        // On the system clock: the thread checker knows that kind of timed
        // wait as a lock, and a clock step only moves one look.
        do {
            lend_to_holder();
        } while (!mutex_.try_lock_until(std::chrono::system_clock::now() + kLookAgain));
        {
            // The lock is ours, so the thread raised for it holds it no more.
            std::lock_guard lending(lending_);
            if (real_time_waiting_.load() == 1 && lent_to_ != 0) {
                boosting_detail::Lent::all().give_back(lent_to_);
                lent_to_ = 0;
            }
        }
        if (real_time_waiting_.fetch_sub(1) == 1) real_time_waiting_.notify_all();
    }

    void lend_to_holder() {
        std::lock_guard lending(lending_);
        const pid_t holder = owner_.load();
        if (holder == lent_to_) return;
        if (lent_to_ != 0) boosting_detail::Lent::all().give_back(lent_to_);
        lent_to_ = holder != 0 && boosting_detail::Lent::all().lend(holder) ? holder : 0;
    }

    M mutex_;
    std::atomic<pid_t> owner_{0};
    unsigned depth_ = 0;  // touched only by the holder
    std::atomic<unsigned> real_time_waiting_{0};
    std::mutex lending_;
    pid_t lent_to_ = 0;  // under lending_
};

}  // namespace sim
