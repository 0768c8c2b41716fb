// The main function of the benchmark programs: they run over the stand-in
// Mac, so its host services are installed before the first benchmark.
#include <benchmark/benchmark.h>

#include "macos_sim/test_host.hpp"

int main(int argc, char** argv) {
    sim::test_host::install();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
