#pragma once
// Named locks with poisoning, the one way the platform layer treats a lock
// whose holder failed while holding it.
//
// A guard that is destroyed while an exception unwinds through it poisons its
// lock. The next `lock()` (or `read()`/`write()`) of a poisoned lock writes
// "{name} mutex poisoned" ("{name} lock poisoned" for reader-writer locks)
// to standard error and aborts. The few places that degrade instead use
// `lock_checked()`, which reports the poisoning to the caller.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>

#include "platform_macos/error.hpp"

namespace platform_macos::sync {

[[noreturn]] inline void die_poisoned(const std::string& name, const char* what) {
    error::fatal(name + " " + what + " poisoned");
}

// A mutex named `name` that guards a value of type T.
template <class T = std::monostate>
class Mutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        // For waiting on a condition variable with this lock.
        std::unique_lock<std::mutex>& native() { return lock_; }

    private:
        friend class Mutex;
        explicit Guard(Mutex* owner)
            : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
        Mutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    explicit Mutex(std::string name, T value = T()) : name_(std::move(name)), value_(std::move(value)) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Locks; a poisoned lock is fatal.
    Guard lock() {
        Guard guard(this);
        if (poisoned_.load(std::memory_order_acquire)) die_poisoned(name_, "mutex");
        return guard;
    }
    // Locks, or reports (by returning nothing) that the lock is poisoned.
    std::optional<Guard> lock_checked() {
        Guard guard(this);
        if (poisoned_.load(std::memory_order_acquire)) return std::nullopt;
        return std::optional<Guard>(std::move(guard));
    }
    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

// A reader-writer lock named `name` that guards a value of type T. Only a
// writer that fails poisons it.
template <class T>
class RwLock {
public:
    class ReadGuard {
    public:
        const T& operator*() const { return owner_->value_; }
        const T* operator->() const { return &owner_->value_; }

    private:
        friend class RwLock;
        explicit ReadGuard(RwLock* owner) : owner_(owner), lock_(owner->mutex_) {}
        RwLock* owner_;
        std::shared_lock<std::shared_mutex> lock_;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class RwLock;
        explicit WriteGuard(RwLock* owner)
            : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
        RwLock* owner_;
        std::unique_lock<std::shared_mutex> lock_;
        int exceptions_;
    };

    explicit RwLock(std::string name, T value = T()) : name_(std::move(name)), value_(std::move(value)) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    ReadGuard read() {
        ReadGuard guard(this);
        if (poisoned_.load(std::memory_order_acquire)) die_poisoned(name_, "lock");
        return guard;
    }
    WriteGuard write() {
        WriteGuard guard(this);
        if (poisoned_.load(std::memory_order_acquire)) die_poisoned(name_, "lock");
        return guard;
    }
    std::optional<ReadGuard> read_checked() {
        ReadGuard guard(this);
        if (poisoned_.load(std::memory_order_acquire)) return std::nullopt;
        return std::optional<ReadGuard>(std::move(guard));
    }
    std::optional<WriteGuard> write_checked() {
        WriteGuard guard(this);
        if (poisoned_.load(std::memory_order_acquire)) return std::nullopt;
        return std::optional<WriteGuard>(std::move(guard));
    }
    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::shared_mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace platform_macos::sync
