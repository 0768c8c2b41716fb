// The stand-in's open: runs where the program starts "/usr/bin/open". It
// records how it was called and ends at once, as open does once it has
// handed its addresses to the system.
//
//   korvel-sim-open <address or option>...
#include <string>
#include <vector>

#include "sim_record.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    sim::tools::record_run("open", args);
    if (args.empty()) {
        sim::wire::write_all(2, "Usage: open [-a <application>] [--args <arguments>] <address>...\n");
        return 1;
    }
    return 0;
}
