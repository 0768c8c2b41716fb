// The enumeration with each private window-server function missing in turn.
// Functions are looked up once per process, so every case runs in a fresh
// process (a death test in the "threadsafe" style re-executes the binary).

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "enumerate_scene.hpp"

namespace enumerate = platform_macos::enumerate;
using namespace enumerate_scene;

namespace {

// What the snapshot of the scene below holds, window by window.
enum class Outcome {
  Everything,        // the function is not used by the enumeration
  CurrentSpaceOnly,  // no window-server listing: windows of the current Space only
  NoSpaces,          // no connection at all: current Space only, no Space ids
  NoCurrentSpace,    // current-Space windows have no Space id
  NoWindowNumbers,   // every accessibility window has an "ax:" id; nothing from other Spaces
};

struct Case {
  const char* symbol;
  Outcome outcome;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.symbol; }

std::vector<std::string> expected(Outcome o) {
  switch (o) {
    case Outcome::Everything:
      return {"com.example.editor", "  1001 space=1", "  1003 space=1", "  1002 space=2", "pid:5000602", "  1011 space=3"};
    case Outcome::CurrentSpaceOnly:
      return {"com.example.editor", "  1001 space=1", "  1003 space=1", "pid:5000602"};
    case Outcome::NoSpaces:
      return {"com.example.editor", "  1001 space=-", "  1003 space=-", "pid:5000602"};
    case Outcome::NoCurrentSpace:
      return {"com.example.editor", "  1001 space=-", "  1003 space=-", "  1002 space=2", "pid:5000602", "  1011 space=3"};
    case Outcome::NoWindowNumbers:
      return {"com.example.editor", "  ax:5000601:0 space=1", "  ax:5000601:1 space=1", "pid:5000602"};
  }
  return {};
}

// Runs in the child: exits 0 when the snapshot is as expected.
void enumerate_without(const Case& c) {
  sim::reset();
  const auto platform = fresh_state();
  load(json::array({app(5000601, "com.example.editor", "Editor",
                        json::array({window(1001, "Main"), window(1002, "Plan", {2}), window(1003, "Draft")})),
                    {{"pid", 5000602}, {"bundle_id", nullptr}, {"name", "Tool"},
                     {"windows", json::array({window(1011, "Plot", {3})})}}}));
  sim::hide_symbol(c.symbol);
  const auto snapshot = enumerate::enumerate_inner(*platform);
  std::vector<std::string> got;
  for (const auto& a : snapshot.apps) {
    got.push_back(a.id);
    for (const auto& w : a.windows) {
      got.push_back("  " + w.id + " space=" + (w.space_id ? std::to_string(*w.space_id) : std::string("-")));
    }
  }
  if (got != expected(c.outcome)) {
    for (const auto& line : got) std::cerr << "got: " << line << "\n";
    std::exit(1);
  }
  // Every application stays activatable whatever is missing.
  const auto directory = snapshot.activation_directory();
  if (!directory.contains("com.example.editor") || !directory.contains("pid:5000602")) std::exit(2);
  std::exit(sim::symbol_lookups(c.symbol) <= 1 ? 0 : 3);
}

class MissingPrivateFunction : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(MissingPrivateFunction, EnumerationDegrades) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case c = GetParam();
  const char* marker = c.outcome == Outcome::NoSpaces ? "main_connection_id\\(\\) returned None" : "";
  EXPECT_EXIT(enumerate_without(c), ::testing::ExitedWithCode(0), marker) << c.symbol;
}

INSTANTIATE_TEST_SUITE_P(
    EverySymbol, MissingPrivateFunction,
    ::testing::Values(Case{"CGSMainConnectionID", Outcome::NoSpaces},
                      Case{"CGSCopyManagedDisplaySpaces", Outcome::CurrentSpaceOnly},
                      Case{"CGSManagedDisplayGetCurrentSpace", Outcome::NoCurrentSpace},
                      Case{"CGSCopyWindowsWithOptionsAndTags", Outcome::CurrentSpaceOnly},
                      Case{"SLSWindowQueryWindows", Outcome::CurrentSpaceOnly},
                      Case{"SLSWindowQueryResultCopyWindows", Outcome::CurrentSpaceOnly},
                      Case{"SLSWindowIteratorAdvance", Outcome::CurrentSpaceOnly},
                      Case{"SLSWindowIteratorGetWindowID", Outcome::CurrentSpaceOnly},
                      Case{"SLSWindowIteratorGetPID", Outcome::CurrentSpaceOnly},
                      Case{"SLSWindowIteratorGetLevel", Outcome::CurrentSpaceOnly},
                      Case{"SLSWindowIteratorCopyTitle", Outcome::CurrentSpaceOnly},
                      Case{"SLSWindowIteratorGetBounds", Outcome::CurrentSpaceOnly},
                      Case{"_AXUIElementGetWindow", Outcome::NoWindowNumbers},
                      Case{"_AXUIElementCreateWithRemoteToken", Outcome::CurrentSpaceOnly},
                      Case{"CGSSpaceGetType", Outcome::Everything},
                      Case{"CGSManagedDisplaySetCurrentSpace", Outcome::Everything},
                      Case{"CGSCopySpacesForWindows", Outcome::Everything},
                      Case{"GetProcessForPID", Outcome::Everything},
                      Case{"SLSSpaceSetFrontPSN", Outcome::Everything},
                      Case{"SLPSPostEventRecordTo", Outcome::Everything},
                      Case{"_SLPSSetFrontProcessWithOptions", Outcome::Everything}),
    [](const ::testing::TestParamInfo<Case>& row) {
      std::string name;
      for (const char* p = row.param.symbol; *p; ++p) {
        if (*p != '_') name += *p;
      }
      return name;
    });
