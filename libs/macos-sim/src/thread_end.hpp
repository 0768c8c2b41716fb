#pragma once
// Per-thread state of the stand-in that is tidied when its thread ends.
//
// A key of the threads library, not a thread_local object with a destructor:
// registering such an object allocates under the C library's arena lock, and
// that happened at a key thread's first platform call, where a capture thread
// holding the arena kept it waiting for milliseconds. Setting a key's value
// allocates nothing while few keys exist, so each key is made when the
// stand-in loads.

#include <pthread.h>

namespace sim {

class ThreadEnd {
public:
    // `at_end` runs when a thread that set a value ends, with that value.
    explicit ThreadEnd(void (*at_end)(void*)) noexcept { made_ = pthread_key_create(&key_, at_end) == 0; }
    ThreadEnd(const ThreadEnd&) = delete;
    ThreadEnd& operator=(const ThreadEnd&) = delete;

    // Not null: `at_end` runs with it when the calling thread ends.
    void set(void* value) const noexcept {
        if (made_) pthread_setspecific(key_, value);
    }

private:
    pthread_key_t key_{};
    bool made_ = false;
};

}  // namespace sim
