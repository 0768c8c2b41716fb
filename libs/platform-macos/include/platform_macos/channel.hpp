#pragma once
// An unbounded many-to-one channel between threads: copies of the sender
// share one sending side, the receiver waits with a time-out on the seam's
// clock. The refresh daemon receives its requests over one; so does the
// switch worker. A channel made with an urgency test hands out the values
// that pass it before any other waiting value (each kind in arrival order),
// so a key press is not queued behind background results. Values travel in
// list nodes made and freed outside the lock: a sender never allocates while
// holding it, so a key's send does not wait for another sender's allocation.
// While the channel is kept warm (warm()), a receiver with nothing to take
// busy-waits for the next send instead of sleeping, so that a key reaches it
// without a scheduler wake-up.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "macos_sys/host/clock.hpp"
#include "macos_sys/host/warm.hpp"

namespace platform_macos::channel {

template <class T>
class Sender;
template <class T>
class Receiver;
// Called by senders without the lock, from any of their threads.
template <class T>
using Urgency = std::function<bool(const T&)>;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(Urgency<T> urgent = {});

namespace detail {

template <class T>
struct State {
    explicit State(Urgency<T> u) : is_urgent(std::move(u)) {}
    const Urgency<T> is_urgent;
    std::mutex mutex;
    std::condition_variable ready;
    std::list<T> urgent;
    std::list<T> queue;
    bool sender_alive = true;
    bool receiver_alive = true;
    std::uint64_t waits = 0;
    std::condition_variable waits_changed;
    // Raised at every send and at the close, for a receiver spinning without the lock.
    std::atomic<std::uint64_t> sends{0};
    sys::host::WarmWindow warm;
    // Opens or closes the window; wakes a sleeping receiver so that it starts to spin.
    void warm_for(std::chrono::nanoseconds length) {
        if (length.count() <= 0) {
            warm.close();
            return;
        }
        const bool was_open = warm.open();
        warm.extend(length);
        if (was_open || !warm.can_spin()) return;
        // Under the lock: the receiver cannot be between its test and its sleep.
        { std::lock_guard lock(mutex); }
        ready.notify_one();
    }
};

// Lives as long as any copy of the sender; its end closes the channel.
template <class T>
struct SenderLife {
    explicit SenderLife(std::shared_ptr<State<T>> s) : state(std::move(s)) {}
    ~SenderLife() {
        {
            std::lock_guard lock(state->mutex);
            state->sender_alive = false;
            state->sends.fetch_add(1, std::memory_order_release);
        }
        state->ready.notify_all();
    }
    SenderLife(const SenderLife&) = delete;
    SenderLife& operator=(const SenderLife&) = delete;
    std::shared_ptr<State<T>> state;
};

}  // namespace detail

// Sending half. Copies share one sender; the channel counts as closed once
// every copy is gone.
template <class T>
class Sender {
public:
    // False when the receiver is gone.
    bool send(T value) const {
        auto& state = *life_->state;
        const bool urgent = state.is_urgent && state.is_urgent(value);
        std::list<T> node;
        node.push_back(std::move(value));
        {
            std::lock_guard lock(state.mutex);
            if (!state.receiver_alive) return false;
            std::list<T>& to = urgent ? state.urgent : state.queue;
            to.splice(to.end(), node);
            state.sends.fetch_add(1, std::memory_order_release);
        }
        state.ready.notify_one();
        return true;
    }

    // Keeps the receiver spinning for its next value for at least `length`,
    // or stops it spinning (a zero length).
    void warm(std::chrono::nanoseconds length) const { life_->state->warm_for(length); }

    // How many waits the receiver has begun; lets a test move the clock only
    // once the receiver has fixed its deadline.
    std::uint64_t receiver_waits() const {
        std::lock_guard lock(life_->state->mutex);
        return life_->state->waits;
    }
    // Blocks until receiver_waits() reaches `count` or `real_timeout` passes.
    bool wait_for_receiver_waits(std::uint64_t count, std::chrono::milliseconds real_timeout) const {
        auto& state = *life_->state;
        std::unique_lock lock(state.mutex);
        return state.waits_changed.wait_for(lock, real_timeout, [&] { return state.waits >= count; });
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(Urgency<T>);
    explicit Sender(std::shared_ptr<detail::State<T>> state)
        : life_(std::make_shared<detail::SenderLife<T>>(std::move(state))) {}
    std::shared_ptr<detail::SenderLife<T>> life_;
};

// Receiving half; one consumer. Values still queued when it goes are dropped.
template <class T>
class Receiver {
public:
    struct TimedOut {};
    struct Disconnected {};
    using Received = std::variant<T, TimedOut, Disconnected>;

    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
        if (!state_) return;
        std::list<T> dropped;
        std::list<T> dropped_urgent;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
            dropped_urgent.swap(state_->urgent);
        }
        // Dropped outside the lock: a value's destructor may reach back (a
        // broken promise wakes its waiter).
    }

    // Next value in arrival order; TimedOut once `timeout` has passed on the
    // seam's clock since the wait began; Disconnected when no sender is left.
    Received recv_timeout(std::chrono::nanoseconds timeout) {
        auto& state = *state_;
        std::list<T> node;
        std::unique_lock lock(state.mutex);
        const auto deadline = sys::host::MonotonicClock::now() + timeout;
        state.waits += 1;
        state.waits_changed.notify_all();
        for (;;) {
            const bool ready = sys::host::wait_until(lock, state.ready, deadline, [&] {
                return !state.urgent.empty() || !state.queue.empty() || !state.sender_alive || state.warm.can_spin();
            });
            if (!ready) return TimedOut{};
            std::list<T>& from = !state.urgent.empty() ? state.urgent : state.queue;
            if (!from.empty()) {
                node.splice(node.end(), from, from.begin());
                break;
            }
            if (!state.sender_alive) return Disconnected{};
            // Warm: spin without the lock until a send, the window's end or the deadline.
            const std::uint64_t seen = state.sends.load(std::memory_order_acquire);
            lock.unlock();
            state.warm.spin([&] { return state.sends.load(std::memory_order_acquire) != seen; },
                            [&] { return sys::host::MonotonicClock::now() >= deadline; });
            lock.lock();
            const bool empty = state.urgent.empty() && state.queue.empty();
            if (empty && state.sender_alive && sys::host::MonotonicClock::now() >= deadline) return TimedOut{};
        }
        lock.unlock();
        return std::move(node.front());
    }

    // Keeps this receiver spinning for its next value for at least `length`,
    // or stops it spinning (a zero length).
    void warm(std::chrono::nanoseconds length) { state_->warm_for(length); }

    // Without waiting: the value recv_timeout would hand out next, taken only
    // when it passes `wanted`; none when nothing waits or it does not pass.
    template <class Pred>
    std::optional<T> try_recv_if(Pred&& wanted) {
        std::list<T> node;
        {
            std::lock_guard lock(state_->mutex);
            std::list<T>& next = state_->urgent.empty() ? state_->queue : state_->urgent;
            if (next.empty() || !wanted(std::as_const(next.front()))) return std::nullopt;
            node.splice(node.end(), next, next.begin());
        }
        return std::optional<T>(std::move(node.front()));
    }

    // Whether an urgent value is waiting, without taking it.
    bool urgent_waiting() const {
        std::lock_guard lock(state_->mutex);
        return !state_->urgent.empty();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(Urgency<T>);
    explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(Urgency<T> urgent) {
    auto state = std::make_shared<detail::State<T>>(std::move(urgent));
    return {Sender<T>(state), Receiver<T>(std::move(state))};
}

}  // namespace platform_macos::channel
