// The stand-in's sw_vers: runs where the program starts "/usr/bin/sw_vers".
// It records how it was called and prints the stand-in Mac's system version
// as sw_vers does.
//
//   korvel-sim-sw_vers [-productName | -productVersion | -buildVersion]
#include <string>
#include <vector>

#include "sim_record.hpp"

namespace {

constexpr const char* kProductName = "macOS";
constexpr const char* kProductVersion = "14.5";
constexpr const char* kBuildVersion = "23F79";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    sim::tools::record_run("sw_vers", args);
    std::string out;
    if (args.empty()) {
        out = std::string("ProductName:\t\t") + kProductName + "\nProductVersion:\t\t" + kProductVersion +
              "\nBuildVersion:\t\t" + kBuildVersion + "\n";
    } else if (args.size() == 1 && args[0] == "-productName") {
        out = std::string(kProductName) + "\n";
    } else if (args.size() == 1 && args[0] == "-productVersion") {
        out = std::string(kProductVersion) + "\n";
    } else if (args.size() == 1 && args[0] == "-buildVersion") {
        out = std::string(kBuildVersion) + "\n";
    } else {
        sim::wire::write_all(2, "usage: sw_vers [-productName|-productVersion|-buildVersion]\n");
        return 1;
    }
    sim::wire::write_all(1, out);
    return 0;
}
