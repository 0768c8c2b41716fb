#pragma once
// The Mac's system tools the shell runs: started directly with their
// arguments one by one (no command interpreter), through the seam's child
// processes, so the stand-in answers them with tools of its own.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::tools {

inline constexpr const char* kOpen = "/usr/bin/open";
inline constexpr const char* kSwVers = "/usr/bin/sw_vers";

// A tool waited for with a time limit.
struct Run {
    int start_error = 0;      // errno when it could not be started
    bool timed_out = false;   // killed at the limit
    int status = 0;           // wait status, when it ended
    std::string out;          // standard output; standard error is dropped
};

// Runs the tool to its end or to `limit` on the host clock, whichever is first.
Run run(const std::string& path, const std::vector<std::string>& args, std::chrono::nanoseconds limit);

// Starts the tool without waiting for it; the system's error text when it
// could not be started. Finished ones are reaped by later starts.
std::optional<std::string> start(const std::string& path, const std::vector<std::string>& args);

}  // namespace app_lib::tools
