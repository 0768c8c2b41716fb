#pragma once
// Thread start and names. The program's threads have full names
// ("korvel-gesture-tap") kept for logs and tests; Linux allows the system
// only 15 bytes.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace sys::host {

// The name given to the operating system: without the "korvel-" prefix, cut
// to at most 15 bytes at a UTF-8 character boundary.
std::string os_thread_name(std::string_view full_name);
// Names the calling thread: keeps `full_name`, gives the system the short form.
void set_current_thread_name(std::string_view full_name);
// The full name of the calling thread; empty when it was never named.
std::string current_thread_name();
// Starts a thread that names itself `name` and runs `body`. Throws
// std::system_error when the thread cannot be started.
std::thread spawn_thread(std::string name, std::function<void()> body);

// Lets the calling thread run ahead of ordinary work (the Mac's interactive
// service class; here real-time scheduling at its lowest priority), for the
// threads on the road of a key press, which must not wait for a busy CPU.
// Threads and processes it starts do not inherit it. Returns false and leaves
// the thread as it was where the system refuses (without the right to it).
// Either way the thread gets a heap of its own (key_heap.hpp) when one is left.
bool make_current_thread_interactive();
// Runs `body` on a detached thread of its own that runs that way from its
// first instruction, or as an ordinary thread where the system refuses. A
// thread started ahead takes the body when one waits. Throws
// std::system_error when no thread can be started.
void start_detached_interactive_thread(std::function<void()> body);
// For at least `length` from now a thread started ahead spins for its body
// instead of sleeping, so that the next start costs no wake-up (where the
// machine has four cores or more); a zero length ends that now.
// Starts the threads that wait for bodies ahead, where they are not yet
// running; off the road of a key (starting a thread can take milliseconds).
void prepare_interactive_spares();
void keep_interactive_spare_warm(std::chrono::nanoseconds length);

namespace detail {
// How many threads wait for bodies once started.
inline constexpr int kInteractiveSpares = 4;
// How many threads started ahead wait with no body handed to them (for tests).
int interactive_spares_waiting();
// Whether one of them spins for its body (for tests).
bool interactive_spare_spinning();
}  // namespace detail

}  // namespace sys::host
