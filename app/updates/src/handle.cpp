/*
 * Holds the update status that the handle's copies share, and the lock that runs checks one at a
 * time in order of arrival. Changes go through mutate_and_broadcast, which alters the record under
 * its mutex and then sends a copy to the pages. The check lock is separate from the status mutex,
 * so the status can still be read while a check is running.
 */
#include "updates/handle.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "updates/files.hpp"
#include "updates/version.hpp"

namespace updates {

// The source loses its lock pointer, so only the last owner of a turn releases it.
CheckLock::Turn::Turn(Turn&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}

CheckLock::Turn::~Turn() {
    if (lock_ != nullptr) lock_->release();
}

CheckLock::Turn CheckLock::take() {
    std::unique_lock<std::mutex> guard(mutex_);
    const uint64_t ticket = next_ticket_++;
    // Tickets keep the order of arrival. While ticket 0 is held, tickets 1 and 2 wait; release
    // moves serving_ to 1, and only ticket 1 may go on.
    turn_changed_.wait(guard, [&] { return serving_ == ticket && !held_; });
    held_ = true;
    return Turn(this);
}

uint64_t CheckLock::waiting() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The holder's ticket is still counted in the difference, so it is taken off: three tickets
    // drawn, none finished and one held gives 2.
    return next_ticket_ - serving_ - (held_ ? 1 : 0);
}

void CheckLock::release() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held_ = false;
        ++serving_;
    }
    // Wakes all waiters because only one ticket fits; a single wake-up could reach the wrong
    // thread, which would sleep again and leave the right one waiting.
    turn_changed_.notify_all();
}

struct UpdatesHandle::Shared {
    std::mutex status_lock;
    // Set when a mutation failed half-way; the record can no longer be trusted.
    std::atomic<bool> poisoned{false};
    UpdateStatus status;
    CheckLock check_lock;

    std::unique_lock<std::mutex> lock_status() {
        std::unique_lock<std::mutex> guard(status_lock);
        if (poisoned.load(std::memory_order_acquire)) {
            std::fputs("updates status mutex poisoned\n", stderr);
            std::fflush(stderr);
            std::abort();
        }
        return guard;
    }
};

UpdatesHandle::UpdatesHandle(UpdateStatus initial) : shared_(std::make_shared<Shared>()) {
    shared_->status = std::move(initial);
}

UpdateStatus UpdatesHandle::snapshot() const {
    auto guard = shared_->lock_status();
    return shared_->status;
}

UpdateStatus UpdatesHandle::mutate_and_broadcast(Host& host, const Mutation& mutation) const {
    UpdateStatus copy;
    {
        auto guard = shared_->lock_status();
        try {
            mutation(shared_->status);
        } catch (...) {
            // Set while the mutex is still held, so the next thread to lock the status sees it and
            // aborts instead of reading a half-changed record.
            shared_->poisoned.store(true, std::memory_order_release);
            throw;
        }
        copy = shared_->status;
    }
    try {
        // Sent after the mutex is released, so a host that reads the status during this call does
        // not deadlock.
        host.emit_to_pages(kStatusEvent, to_json(copy));
    } catch (...) {
        // The pages miss this one; the next change carries the whole record again.
    }
    return copy;
}

CheckLock::Turn UpdatesHandle::take_check_turn() const { return shared_->check_lock.take(); }

const CheckLock& UpdatesHandle::check_lock() const { return shared_->check_lock; }

UpdatesHandle create_update_state(const Host& host, const std::string& running_version) {
    const std::string last = load_last_notified(host);
    if (!last.empty() && version_le(last, running_version)) save_last_notified(host, "");
    const auto parsed = parse_version(running_version);
    // The version is shown in its parsed form, or as given when it does not parse.
    return UpdatesHandle(initial_status(parsed ? parsed->to_string() : running_version, load_current_channel(host)));
}

}  // namespace updates
