// The executable: the stand-in Mac as the machine, then the program.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app_lib/run.hpp"
#include "macos_sim/control.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The web engine's own sized deletes do not match (inside the engine, when a
// page that has run is destroyed at quit); they are not the program's.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

namespace {

// "--scene FILE" or "--scene=FILE": the desktop to run on instead of the
// built-in one.
std::optional<std::string> scene_argument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--scene" && i + 1 < argc) return std::string(argv[i + 1]);
        if (arg.substr(0, 8) == "--scene=") return std::string(arg.substr(8));
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // First: the stand-in delivers what a Mac delivers on the main run loop
    // through the main queue, from the moment it holds a desktop.
    // Its tools (osascript and the like) run as the stand-in's executables.
    app_lib::install_host_services(sim::resolve_tool_path);
    app_lib::set_process_arguments(argc, argv);
    if (const auto scene = scene_argument(argc, argv)) {
        if (const auto error = sim::load_scene_file(*scene)) {
            std::fprintf(stderr, "korvel: %s\n", error->c_str());
            return 2;
        }
    } else {
        sim::load_default_scene();
    }
    // Other processes (korvel-simctl, the tools, test harnesses) reach this
    // desktop through the stand-in's control socket.
    if (const auto problem = sim::start_control_server()) {
        std::fprintf(stderr, "korvel: stand-in control socket: %s\n", problem->c_str());
    }
    korvel_app::main();
}
