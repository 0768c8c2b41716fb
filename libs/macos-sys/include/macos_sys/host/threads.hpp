#pragma once
// Thread start and names. The program's threads have full names
// ("korvel-gesture-tap") kept for logs and tests; Linux allows the system
// only 15 bytes.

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

}  // namespace sys::host
