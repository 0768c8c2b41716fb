#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "macos_sim/control.hpp"
#include "macos_sys/macos_sys.hpp"
#include "sim_wire.hpp"
#include "socket_util.hpp"

namespace {

using nlohmann::json;
using simtest::run_program;

simtest::Ran simctl(const std::string& socket, std::vector<std::string> args, const std::string& directory = {}) {
    args.insert(args.begin(), {KORVEL_SIMCTL, "--socket", socket});
    return run_program(args, directory);
}

// Resetting on both sides gives each test the default scene and leaves no held keys, faults or
// denied permissions for the next one. Literals such as window 141 or pid 412 refer to that
// default scene.
class ControlSocketThreads : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

TEST_F(ControlSocketThreads, SimctlLaunchesAnApplicationAndReadsItBack) {
    simtest::ListeningStandin standin;
    auto launched = simctl(standin.path(), {"launch", "org.example.Ledger", "--name", "Ledger", "--window", "Q3 books"});
    ASSERT_EQ(launched.exit_code(), 0) << launched.err;
    const auto pid = json::parse(launched.out)["pid"].get<pid_t>();

    auto state = simctl(standin.path(), {"state"});
    ASSERT_EQ(state.exit_code(), 0) << state.err;
    json s = json::parse(state.out);
    EXPECT_EQ(s["front_app"]["pid"], pid);
    EXPECT_EQ(s["front_app"]["bundle_id"], "org.example.Ledger");
    EXPECT_EQ(s["front_app"]["name"], "Ledger");
    EXPECT_EQ(s["windows"][0]["title"], "Q3 books");
    EXPECT_EQ(s["windows"][0]["pid"], pid);
    EXPECT_EQ(s["focused_window"], s["windows"][0]["number"]);
    EXPECT_EQ(sim::pid_of_bundle("org.example.Ledger"), pid);
}

TEST_F(ControlSocketThreads, SimctlDrivesKeysWindowsAndFaults) {
    simtest::ListeningStandin standin;
    // The check receives the tool's parsed reply. Many checks ignore it and look at the simulated
    // state, which shows that the command had an effect and not merely an answer.
    struct Step {
        std::vector<std::string> args;
        std::function<void(const json&)> check;
    };
    // Expected values follow from the arguments: "key tab tab" is two presses of a down and an up
    // each, hence four events, and "tabs" replaces the tab list so that select-tab 1 can give the
    // window the title "a".
    const Step steps[] = {
        {{"key-down", "cmd"}, [](const json&) { EXPECT_EQ(sim::held_flags(), sys::kCGEventFlagMaskCommand); }},
        {{"key", "tab", "tab"}, [](const json& r) { EXPECT_EQ(r["events"].size(), 4u); }},
        {{"key-up", "cmd"}, [](const json&) { EXPECT_EQ(sim::held_flags(), 0u); }},
        {{"space", "4"}, [](const json&) { EXPECT_EQ(sim::current_space(), 4u); }},
        {{"move-window", "141", "10,20,640,480.5"}, [](const json&) { EXPECT_EQ(sim::window(141)->bounds.size.height, 480.5); }},
        {{"move-to-space", "141", "3"}, [](const json&) { EXPECT_EQ(sim::window(141)->spaces, std::vector<uint64_t>{3}); }},
        {{"minimize", "141"}, [](const json&) { EXPECT_TRUE(sim::window(141)->minimized); }},
        {{"unminimize", "141"}, [](const json&) { EXPECT_FALSE(sim::window(141)->minimized); }},
        {{"tabs", "141", R"([{"title": "a", "url": "u"}, {"title": "b", "active": true}])", "--script-id", "9"},
         [](const json&) {
             EXPECT_EQ(sim::window(141)->browser->script_id, 9);
             // Tabs count from one: the second of the two tabs carries "active": true, so the
             // value is 2 and not 1.
             EXPECT_EQ(sim::window(141)->browser->active, 2u);
         }},
        {{"select-tab", "141", "1"}, [](const json&) { EXPECT_EQ(sim::window(141)->title, u"a"); }},
        {{"deny", "automation", "com.apple.Safari"}, [](const json&) { EXPECT_FALSE(sim::automation_granted("com.apple.Safari")); }},
        {{"deny", "screen-recording"}, [](const json&) { EXPECT_FALSE(sim::permissions().screen_recording); }},
        {{"fault", "osascript", "com.apple.Safari", "--hang", "--stderr-noise", "100"},
         [](const json&) {
             EXPECT_TRUE(sim::osascript_fault("com.apple.Safari")->hangs);
             EXPECT_EQ(sim::osascript_fault("com.apple.Safari")->stderr_noise, 100u);
         }},
        {{"fault", "osascript", "com.apple.Safari", "off"}, [](const json&) { EXPECT_FALSE(sim::osascript_fault("com.apple.Safari")); }},
        {{"fault", "observer-create", "com.apple.Terminal", "-25204"},
         [](const json&) {
             sys::AXObserverRef observer = nullptr;
             EXPECT_EQ(sys::AXObserverCreate(440, [](sys::AXObserverRef, sys::AXUIElementRef, sys::CFStringRef, void*) {},
                                             &observer),
                       sys::kAXErrorCannotComplete);
         }},
        {{"quit", "com.apple.Safari"}, [](const json& r) { EXPECT_EQ(r["quit"], json::array({412})); }},
        {{"open-window", "440", "--title", "logs", "--space", "4"},
         [](const json& r) { EXPECT_EQ(sim::window(r["number"].get<uint32_t>())->title, u"logs"); }},
        {{"calls", "--limit", "1"}, [](const json& r) { EXPECT_LE(r["calls"].size(), 1u); }},
        {{"raw", R"({"cmd": "switch-space", "space": 1})"}, [](const json&) { EXPECT_EQ(sim::current_space(), 1u); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.args.front());
        auto ran = simctl(standin.path(), step.args);
        // A failed command ends the test at once, since later steps build on its effect and its
        // output might not parse as JSON.
        ASSERT_EQ(ran.exit_code(), 0) << ran.err;
        step.check(json::parse(ran.out));
    }
}

// A scene named relative to where simctl runs, not to where the stand-in does.
TEST_F(ControlSocketThreads, SimctlLoadsASceneFromItsOwnDirectory) {
    simtest::ListeningStandin standin;
    // The process id in the name keeps test processes running at the same time from sharing, and
    // deleting, one directory.
    const auto dir = std::filesystem::temp_directory_path() / ("korvel-simctl-scene-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before simctl opens the file.
        std::ofstream(dir / "desk.json") << R"({"displays": [{"id": 1, "spaces": [{"id": 5}]}],
            "apps": [{"pid": 600, "bundle_id": "org.example.Only", "name": "Only", "windows": [{"number": 61}]}]})";
    }
    auto ran = simctl(standin.path(), {"scene", "desk.json"}, dir.string());
    // Removal comes before the assertion, because a failed ASSERT returns from the test and would
    // leave the directory behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(ran.exit_code(), 0) << ran.err;
    EXPECT_EQ(sim::current_space(), 5u);
    EXPECT_EQ(sim::pid_of_bundle("org.example.Only"), 600);
}

TEST_F(ControlSocketThreads, SimctlReportsRefusalsAndUsageErrors) {
    simtest::ListeningStandin standin;
    // Exit status 1 stands for a request that was understood but could not be carried out, and 2
    // for arguments the tool rejects, such as the three-number bounds below.
    auto refused = simctl(standin.path(), {"close-window", "4242"});
    EXPECT_EQ(refused.exit_code(), 1);
    EXPECT_EQ(refused.err, "korvel-simctl: no window 4242\n");
    EXPECT_EQ(refused.out, "");

    auto usage = simctl(standin.path(), {"move-window", "141", "1,2,3"});
    EXPECT_EQ(usage.exit_code(), 2);
    EXPECT_NE(usage.err.find("bounds are x,y,width,height"), std::string::npos);

    auto nobody = simctl("/tmp/korvel-sim-test-nobody-listens.sock", {"state"});
    EXPECT_EQ(nobody.exit_code(), 1);
    EXPECT_NE(nobody.err.find("cannot reach the stand-in Mac at /tmp/korvel-sim-test-nobody-listens.sock"), std::string::npos);
}

TEST_F(ControlSocketThreads, OneConnectionCarriesManyRequestsAndSurvivesBadOnes) {
    simtest::ListeningStandin standin;
    sim::wire::Client client;
    // connect and start_control_server return an optional problem, so an empty result means
    // success and ASSERT_FALSE is the check that it worked.
    ASSERT_FALSE(client.connect(standin.path()));
    std::string problem;
    // Malformed JSON still gets an answer with "ok" false. The optional would be empty if the
    // exchange itself had failed, and the requests that follow need this same connection to stay
    // open.
    auto bad = client.request("{not json", problem);
    ASSERT_TRUE(bad) << problem;
    EXPECT_EQ(json::parse(*bad)["ok"], false);
    // The two adjacent literals join into one request that ends in a carriage return, so a client
    // that ends its lines with CR LF is understood too.
    auto good = client.request(R"({"cmd": "switch-space", "space": 3})" "\r", problem);
    ASSERT_TRUE(good) << problem;
    EXPECT_EQ(json::parse(*good)["ok"], true);
    EXPECT_EQ(sim::current_space(), 3u);
    auto state = client.request(R"({"cmd": "state"})", problem);
    ASSERT_TRUE(state) << problem;
    EXPECT_EQ(json::parse(*state)["displays"][0]["current_space"], 3);
}

TEST_F(ControlSocketThreads, ListeningRefusesOthersSocketsAndReplacesStaleOnes) {
    const std::string path = simtest::private_socket_path();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // Someone else listens there.
    int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding alone would leave a socket that refuses connections. With listen as well, the path
    // belongs to a live server and must not be taken over.
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    auto taken = sim::start_control_server(path);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, "another stand-in listens on " + path);
    // It has gone and left its socket file behind.
    ::close(other);
    // The old socket file still occupies the path, and binding to an existing path fails, so
    // success here means that the dead file was replaced.
    auto stale = sim::start_control_server(path);
    EXPECT_FALSE(stale) << *stale;
    EXPECT_EQ(sim::control_server_path(), path);
    // A second start is refused while the first server runs, even for the same path. The mode
    // check below still finds that first server's file.
    auto twice = sim::start_control_server(path);
    EXPECT_TRUE(twice);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner alone,
    // which keeps other users from connecting.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    sim::stop_control_server();
    EXPECT_EQ(sim::control_server_path(), "");
    EXPECT_NE(::stat(path.c_str(), &st), 0);

    // A file that is no socket is never removed.
    { std::ofstream(path) << "notes"; }
    auto file = sim::start_control_server(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, path + " exists and is not a socket");
    ::unlink(path.c_str());
}

TEST_F(ControlSocketThreads, StoppingEndsOpenConnections) {
    const std::string path = simtest::private_socket_path();
    ASSERT_FALSE(sim::start_control_server(path));
    sim::wire::Client client;
    ASSERT_FALSE(client.connect(path));
    std::string problem;
    // One answered request proves that the server has taken up this connection, so the stop below
    // ends a connection in service and not one still waiting to be accepted.
    ASSERT_TRUE(client.request(R"({"cmd": "state"})", problem)) << problem;
    sim::stop_control_server();
    EXPECT_FALSE(client.request(R"({"cmd": "state"})", problem));
}

}  // namespace
