#pragma once
// Per-thread state that is tidied when its thread ends.
//
// A key of the threads library, not a thread_local object with a destructor:
// registering such an object allocates under the C library's arena lock, and
// that happened on the road of a key, where a capture thread holding the arena
// kept a key thread waiting for milliseconds. Setting a key's value allocates
// nothing while few keys exist, so make each key at load time.

#include <pthread.h>

namespace sys::host {

class ThreadEnd {
public:
    // `at_end` runs when a thread that set a value ends, with that value.
    explicit ThreadEnd(void (*at_end)(void*)) noexcept { made_ = pthread_key_create(&key_, at_end) == 0; }
    ThreadEnd(const ThreadEnd&) = delete;
    ThreadEnd& operator=(const ThreadEnd&) = delete;

    // Not null: `at_end` runs with it when the calling thread ends. False
    // when the key could not be made or set.
    bool set(void* value) const noexcept { return made_ && pthread_setspecific(key_, value) == 0; }

private:
    pthread_key_t key_{};
    bool made_ = false;
};

}  // namespace sys::host
