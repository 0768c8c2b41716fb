#pragma once
// The process from its entry to the shell's event loop, and every way it ends.

#include <functional>
#include <optional>
#include <string>

#include "app_lib/assets.hpp"
#include "app_lib/qt_main_queue.hpp"
#include "app_lib/shell.hpp"

namespace app_lib {

// What the process runs with; the program's own unless a test build says otherwise.
struct RunOptions {
    const assets::Bundle* page = nullptr;  // the embedded page
    bool program_hooks = true;             // the program's router and setup step
    ShellHooks hooks;                      // used when program_hooks is false
};

// The program: opens the log, builds the shell configuration, runs the shell
// and never returns. Exit statuses: 0 (quit, or handed over to the running
// instance), 101 (the configuration, the shell or the setup step failed).
// Main thread only.
[[noreturn]] void run();
[[noreturn]] void run_with(RunOptions options);

// The program's command router and setup step.
bridge::CommandRouter command_router(App& app);
std::optional<std::string> setup_step(App& app);

// The running program's host services: the real clock, the Qt event loop as
// the main dispatch queue, real child processes. The executable installs them
// first thing on its main thread, before any other thread starts; run() does
// it when the executable has not. `resolve_tool` maps a tool's path to the
// executable that runs in its place (the stand-in's tools); none runs each
// path as it is.
void install_host_services(std::function<std::string(const std::string&)> resolve_tool = {});
// The main dispatch queue installed there; its tasks wait until the windows
// and the setup step are there.
QtMainQueue& program_main_queue();

// Exit status 101 with the message on standard error only.
[[noreturn]] void fatal(const std::string& message);

}  // namespace app_lib

namespace korvel_app {

// The process entry: nothing but app_lib::run.
[[noreturn]] void main();

}  // namespace korvel_app
