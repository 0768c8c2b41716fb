#pragma once
// The host services: what the program provides itself rather than asking the
// operating system's frameworks for. Each executable installs them once, at
// start, before any other thread runs: the running program its own (the
// shell's main queue, the real clock), a test program the stand-in's
// simulated clock and a queue the test drains. Libraries never install them.

#include "macos_sys/host/child_processes.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/host/main_queue.hpp"

namespace sys::host {

struct Services {
    Clock* clock = nullptr;
    MainQueue* main_queue = nullptr;
    ChildProcesses* child_processes = nullptr;
};

// Installs the services for the rest of the process; every member must be
// set and outlive every use. A second installation is fatal, and so is any
// use of a service before the first.
void install(const Services& services);
bool installed();

Clock& clock();
MainQueue& main_queue();
ChildProcesses& child_processes();

}  // namespace sys::host
