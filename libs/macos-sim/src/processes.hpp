#pragma once
// What the control requests of the stand-in's tools reach in the process module.

#include <sys/types.h>

#include <chrono>

#include "macos_sim/control.hpp"

namespace sim {

void record_tool_run(ToolRun run);
// A tool's real process declares itself: it hangs until killed, or its run
// takes `duration` of simulated time. Unknown pids are ignored.
void declare_child(pid_t os_pid, bool hangs, std::chrono::nanoseconds duration);

}  // namespace sim
