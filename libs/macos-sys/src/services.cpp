/*
 * Keeps the process-wide pointers to the clock, main queue and child-process services. install()
 * must run once, with all three set, before any accessor is called; a breach prints a message and
 * aborts. The pointers are borrowed, so the services must outlive their last use.
 */
#include "macos_sys/host/services.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace sys::host {

namespace {

std::atomic<bool> done{false};
std::atomic<Clock*> installed_clock{nullptr};
std::atomic<MainQueue*> installed_main_queue{nullptr};
std::atomic<ChildProcesses*> installed_child_processes{nullptr};

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "korvel: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

template <class T>
T& get(const std::atomic<T*>& slot) {
    // Pairs with the release store in install(): a thread that sees the pointer also sees the
    // service as it was built before installation.
    T* service = slot.load(std::memory_order_acquire);
    if (!service) fatal("host services used before the program installed them");
    return *service;
}

}  // namespace

void install(const Services& services) {
    if (!services.clock || !services.main_queue || !services.child_processes) {
        fatal("host services installed with one missing");
    }
    // The exchange lets a single caller through, even when two threads install at once.
    if (done.exchange(true)) fatal("host services installed twice");
    installed_clock.store(services.clock, std::memory_order_release);
    installed_main_queue.store(services.main_queue, std::memory_order_release);
    installed_child_processes.store(services.child_processes, std::memory_order_release);
}

bool installed() { return installed_clock.load(std::memory_order_acquire) != nullptr; }

Clock& clock() { return get(installed_clock); }
MainQueue& main_queue() { return get(installed_main_queue); }
ChildProcesses& child_processes() { return get(installed_child_processes); }

}  // namespace sys::host
