// The commands with the stand-in's own system tools, which record how they
// were called.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "../test_files.hpp"
#include "app_lib/app_commands.hpp"
#include "command_support.hpp"
#include "macos_sim/control.hpp"

namespace {

using app_lib::commands::Json;
using shell_test::answer_of;
using shell_test::ok;

class StandinToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        sim::reset();
        // Placed in the test's own temporary directory, so runs side by side do not share a
        // socket.
        socket_ = (dir_.path() / "control.sock").string();
        // The server must be up before a command starts a tool. A value here is the reason it
        // could not start.
        ASSERT_EQ(sim::start_control_server(socket_), std::nullopt);
        // The tools find this process's stand-in here.
        ::setenv("KORVEL_SIM_SOCKET", socket_.c_str(), 1);
        app_lib::commands::AppHost host;
        host.version = "2.0.0";
        app_lib::commands::add_app_commands(router_, host);
        app_lib::commands::add_permission_commands(router_, [](std::string_view) {});
    }
    void TearDown() override {
        ::unsetenv("KORVEL_SIM_SOCKET");
        sim::stop_control_server();
        sim::reset();
    }

    shell_test::TempDir dir_;
    std::string socket_;
    // Refuses every task, so a command that answers with success here did so on the calling
    // thread.
    app_lib::commands::Router router_{[](std::function<void()>) { return false; }};
};

TEST_F(StandinToolsTest, SwVersAnswersTheStandinsVersionAndRecordsItsArguments) {
    EXPECT_EQ(answer_of(router_, "get_app_info"), ok(Json::parse(R"({"appVersion":"2.0.0","osVersion":"14.5"})")));
    const auto runs = sim::tool_runs();
    // Checked without waiting: the answer holds the tool's output, so its run is already over.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].tool, "sw_vers");
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"-productVersion"});
}

TEST_F(StandinToolsTest, OpenReceivesExactlyThePaneAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"open_accessibility_settings", app_lib::commands::kAccessibilityPane},
        {"open_input_monitoring_settings", app_lib::commands::kInputMonitoringPane},
        {"open_screen_recording_settings", app_lib::commands::kScreenRecordingPane},
        {"open_login_items_settings", app_lib::commands::kLoginItemsPane},
    };
    // The four commands are called one after the other, but the tools they start may finish in
    // another order.
    for (const auto& [name, pane] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(answer_of(router_, name), ok(nullptr));
    }
    // The commands do not wait for open; its record arrives when it has run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops at four records or at the deadline. If a tool never reports, the count asserted below
    // fails instead of the test hanging.
    while (sim::tool_runs().size() < std::size(cases) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto runs = sim::tool_runs();
    ASSERT_EQ(runs.size(), std::size(cases));
    std::vector<std::vector<std::string>> args;
    for (const auto& r : runs) {
        EXPECT_EQ(r.tool, "open");
        args.push_back(r.args);
    }
    // Both lists are sorted because the records arrive in no fixed order. Each address must still
    // appear exactly once.
    std::sort(args.begin(), args.end());
    std::vector<std::vector<std::string>> expected;
    for (const auto& [name, pane] : cases) expected.push_back({pane});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(args, expected);
}

}  // namespace
