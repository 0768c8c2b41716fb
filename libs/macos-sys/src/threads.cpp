#include "macos_sys/host/threads.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "macos_sys/host/key_heap.hpp"
#include "macos_sys/host/warm.hpp"

namespace sys::host {

namespace {
thread_local std::string full_thread_name;
constexpr std::size_t kOsNameLimit = 15;
}  // namespace

std::string os_thread_name(std::string_view full_name) {
    constexpr std::string_view prefix = "korvel-";
    std::string_view name = full_name;
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
    if (name.size() <= kOsNameLimit) return std::string(name);
    std::size_t cut = kOsNameLimit;
    // Never split a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view full_name) {
    full_thread_name = std::string(full_name);
    pthread_setname_np(pthread_self(), os_thread_name(full_name).c_str());
}

std::string current_thread_name() { return full_thread_name; }

std::thread spawn_thread(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)] {
        set_current_thread_name(name);
        body();
    });
}

bool make_current_thread_interactive() {
    // Whatever the scheduler says: a key thread never waits for another's
    // allocation.
    key_heap::attach_current_thread();
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // The reset keeps capture threads and helper processes started from here
    // at ordinary priority.
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

namespace {

// A detached thread running `body`, real-time from its first instruction
// where the system allows. Throws std::system_error.
void create_detached_interactive(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    const auto run = [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
        // Sets the reset that the start could not, and raises a thread that
        // started ordinary.
        make_current_thread_interactive();
        (*task)();
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_attr_setschedparam(&attr, &param);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, run, owned.get());
    if (err == EPERM) {
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        err = pthread_create(&thread, &attr, run, owned.get());
    }
    pthread_attr_destroy(&attr);
    if (err != 0) throw std::system_error(err, std::generic_category(), "pthread_create");
    owned.release();  // the thread owns it now
}

// Threads started ahead and waiting, so that a start on the road of a key
// costs a wake-up, not a thread creation (its stack mapping waits for the
// process's memory lock, for milliseconds on a busy machine). Each runs one
// body and ends like any other; a new spare is started after that body. Four
// wait, so that starts in quick succession still find one while the
// replacements are being started.
constexpr int kSpares = detail::kInteractiveSpares;

struct Spare {
    std::mutex mutex;
    std::condition_variable cv;
    int waiting = 0;  // spares waiting for a body
    int coming = 0;   // spares being started
    std::deque<std::function<void()>> bodies;  // handed over, not yet taken
    // While warm, one waiting spare spins for the next body; it is not woken.
    WarmWindow warm;
    std::atomic<bool> spinning{false};  // changed under the lock
    std::atomic<std::uint64_t> handed{0};
};

Spare& spare() {
    static auto* s = new Spare();  // never destroyed: a spare may wait past the end of main
    return *s;
}

void start_spare() {
    Spare& s = spare();
    {
        std::lock_guard lock(s.mutex);
        if (s.waiting + s.coming >= kSpares) return;
        ++s.coming;
    }
    try {
        create_detached_interactive([&s] {
            std::function<void()> body;
            {
                std::unique_lock lock(s.mutex);
                --s.coming;
                ++s.waiting;
                for (;;) {
                    s.cv.wait(lock, [&s] {
                        return !s.bodies.empty() || (!s.spinning.load(std::memory_order_relaxed) && s.warm.can_spin());
                    });
                    if (!s.bodies.empty()) break;
                    s.spinning.store(true, std::memory_order_relaxed);
                    const std::uint64_t seen = s.handed.load(std::memory_order_acquire);
                    lock.unlock();
                    s.warm.spin([&s, seen] { return s.handed.load(std::memory_order_acquire) != seen; },
                                [] { return false; });
                    lock.lock();
                    s.spinning.store(false, std::memory_order_relaxed);
                }
                body = std::move(s.bodies.front());
                s.bodies.pop_front();
                --s.waiting;
            }
            body();
            start_spare();
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(s.mutex);
        --s.coming;
    }
}

}  // namespace

void prepare_interactive_spares() {
    for (int i = 0; i < kSpares; ++i) start_spare();
}

void keep_interactive_spare_warm(std::chrono::nanoseconds length) {
    Spare& s = spare();
    if (length.count() <= 0) {
        s.warm.close();
        return;
    }
    const bool was_open = s.warm.open();
    s.warm.extend(length);
    if (was_open || !s.warm.can_spin() || s.spinning.load(std::memory_order_relaxed)) return;
    // Under the lock: a spare cannot be between its test and its sleep.
    { std::lock_guard lock(s.mutex); }
    s.cv.notify_one();
}

namespace detail {
bool interactive_spare_spinning() { return spare().spinning.load(); }

int interactive_spares_waiting() {
    std::lock_guard lock(spare().mutex);
    return spare().waiting - static_cast<int>(spare().bodies.size());
}
}  // namespace detail

void start_detached_interactive_thread(std::function<void()> body) {
    Spare& s = spare();
    bool handed = false;
    bool wake = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.waiting > static_cast<int>(s.bodies.size())) {
            s.bodies.push_back(std::move(body));
            s.handed.fetch_add(1, std::memory_order_release);
            handed = true;
            // A spinning spare sees a lone body without a wake-up; it takes
            // the lock before it could sleep, so it cannot miss it.
            wake = !(s.spinning.load(std::memory_order_relaxed) && s.bodies.size() == 1);
        }
    }
    // After the lock: the woken spare does not find it still held.
    if (wake) s.cv.notify_one();
    if (handed) return;
    create_detached_interactive([body = std::move(body)] {
        body();
        start_spare();
    });
}

}  // namespace sys::host
