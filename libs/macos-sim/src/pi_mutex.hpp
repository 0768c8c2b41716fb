#pragma once
// Mutexes that lend their holder the priority of a thread waiting for them.
// The program's key-path threads run ahead of ordinary ones; without this a
// key thread waits behind an ordinary holder (the refresh daemon, a control
// request) that the scheduler has set aside on a busy machine.

#include <pthread.h>

#include <system_error>

namespace sim {

template <bool Recursive>
class PiMutex {
public:
    PiMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, Recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        const int err = pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
        if (err != 0) throw std::system_error(err, std::generic_category(), "pthread_mutex_init");
    }
    ~PiMutex() { pthread_mutex_destroy(&mutex_); }
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;

    void lock() {
        if (const int err = pthread_mutex_lock(&mutex_); err != 0)
            throw std::system_error(err, std::generic_category(), "pthread_mutex_lock");
    }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

}  // namespace sim
