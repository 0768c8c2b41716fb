/*
 * Hands the simulated clock, child processes and a main queue to the host layer; install() must
 * come first, because the queue pointer is null until then.
 */
#include "macos_sim/test_host.hpp"

#include "macos_sim/control.hpp"
#include "macos_sys/host/services.hpp"

namespace sim::test_host {

namespace {

sys::host::DrainedMainQueue*& queue() {
    static sys::host::DrainedMainQueue* q = nullptr;
    return q;
}

}  // namespace

void install() {
    queue() = new sys::host::DrainedMainQueue();
    sys::host::install({&sim::clock(), queue(), &sim::child_processes()});
}

sys::host::DrainedMainQueue& main_queue() { return *queue(); }

std::size_t drain_main_queue() { return main_queue().drain(); }

}  // namespace sim::test_host
