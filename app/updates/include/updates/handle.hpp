#pragma once
// The update subsystem's managed state: the status behind its lock, and the
// check lock that lets one check or installation run at a time.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "updates/host.hpp"
#include "updates/status.hpp"

namespace updates {

// A first-come, first-served lock that protects no data: holders take turns in
// the order they asked.
class CheckLock {
public:
    // Held until destroyed; leaving by an exception releases it too.
    class Turn {
    public:
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

    private:
        friend class CheckLock;
        explicit Turn(CheckLock* lock) : lock_(lock) {}
        CheckLock* lock_;
    };

    // Waits for every earlier holder and asker, then holds the lock.
    Turn take();
    // How many are waiting for their turn (not counting the holder).
    uint64_t waiting() const;

private:
    void release();

    mutable std::mutex mutex_;
    std::condition_variable turn_changed_;
    uint64_t next_ticket_ = 0;
    uint64_t serving_ = 0;
    bool held_ = false;
};

// Copies share one status and one check lock.
class UpdatesHandle {
public:
    explicit UpdatesHandle(UpdateStatus initial);

    // A copy of the status, taken under the status lock.
    UpdateStatus snapshot() const;

    // Applies the mutation under the status lock, copies the record, releases the
    // lock, emits the copy as "updates://status" and returns it. A mutation that
    // throws poisons the lock: the exception goes on to the caller and every later
    // use of the status ends the process with "updates status mutex poisoned".
    UpdateStatus mutate_and_broadcast(Host& host, const Mutation& mutation) const;

    // Waits for the check lock and holds it for the life of the turn.
    CheckLock::Turn take_check_turn() const;
    const CheckLock& check_lock() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The start-up part of the update subsystem: clears the last announced version
// once the running one has reached it, and builds the handle in "idle" with the
// persisted channel. Emits nothing.
UpdatesHandle create_update_state(const Host& host, const std::string& running_version);

}  // namespace updates
