#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <thread>

#include "macos_sim/control.hpp"
#include "macos_sys/macos_sys.hpp"
#include "socket_util.hpp"

namespace {

// `status` is the raw value from waitpid and has to be taken apart with WIFEXITED, WEXITSTATUS and
// the like. It stays -1 until the child has been waited for.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads until the write end is closed everywhere, then closes the descriptor itself, so callers
// must not close it again. If some other process held a copy of the write end, this would not
// return.
std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    // An interrupted read returns -1 with EINTR and is tried again without adding anything; other
    // errors end the loop just as end of file does.
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Starts a Mac tool through the seam and waits for it, as the program does.
Outcome run_tool(const std::string& path, const std::vector<std::string>& args) {
    Outcome run;
    sys::host::SpawnedProcess child;
    EXPECT_EQ(sys::host::spawn_with_pipes(path, args, &child), 0);
    // Both pipes are read at the same time. Reading one to its end first could leave the child
    // blocked on the other once that pipe was full, and neither side would go on.
    std::thread err_reader([&] { run.err = drain(child.stderr_fd); });
    run.out = drain(child.stdout_fd);
    err_reader.join();
    // The child is waited for after both pipes have reached their end, so it cannot be stuck
    // writing output that nobody reads.
    EXPECT_EQ(sys::host::waitpid(child.pid, &run.status, 0), child.pid);
    return run;
}

Outcome osascript(const std::vector<std::string>& args) { return run_tool("/usr/bin/osascript", args); }

// Joins lines with a newline between them and none at the end, each indented by its number of
// tabs: {0, "on run argv"} and {1, "x"} give "on run argv", a newline, a tab and "x".
std::string script(const std::vector<std::pair<int, std::string>>& lines) {
    std::string out;
    for (const auto& [tabs, text] : lines) {
        if (!out.empty()) out += '\n';
        out += std::string(static_cast<size_t>(tabs), '\t') + text;
    }
    return out;
}

// The tab switch as the program writes it, for each dialect.
std::string switch_script(const std::string& bundle_id, bool chromium) {
    // The window id and tab index are read from argv and are not part of the text, so one script
    // per browser serves any window and tab. The explicit check at the start turns a missing
    // window into the script's own "window gone" error.
    std::vector<std::pair<int, std::string>> lines = {
        {0, "on run argv"},
        {1, "set wid to (item 1 of argv) as integer"},
        {1, "set i to (item 2 of argv) as integer"},
        {1, "tell application id \"" + bundle_id + "\""},
        {2, "if not (exists (first window whose id is wid)) then error \"window gone\""},
        {2, "set w to first window whose id is wid"},
    };
    // The Chromium form sets the index of the active tab and falls back to selecting the tab if
    // that fails, while the Safari form assigns the current tab directly.
    if (chromium) {
        lines.insert(lines.end(), {{2, "try"}, {3, "set active tab index of w to i"}, {3, "on error"},
                                   {4, "tell tab i of w to select"}, {3, "end try"}});
    } else {
        lines.push_back({2, "set current tab of w to tab i of w"});
    }
    // Both forms end alike: index 1 brings the window in front of the browser's others, and
    // activate brings the browser itself forward. The test of a successful switch looks for both
    // effects.
    lines.insert(lines.end(), {{2, "set index of w to 1"}, {2, "activate"}, {1, "end tell"}, {0, "end run"}});
    return script(lines);
}

class OsascriptToolThreads : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

TEST_F(OsascriptToolThreads, TheMacPathRunsTheStandinsTool) {
    for (const char* path : {"/usr/bin/osascript", "/usr/bin/open", "/usr/bin/sw_vers"}) {
        SCOPED_TRACE(path);
        const std::string tool = sim::tool_executable(path);
        EXPECT_NE(tool, "");
        EXPECT_EQ(::access(tool.c_str(), X_OK), 0);
    }
    EXPECT_EQ(sim::tool_executable("/bin/ls"), "");
    sys::host::SpawnedProcess child;
    // The result is an errno value, not -1. A path without a tool of its own is refused, although
    // the machine running the test may well have a real /bin/ls.
    EXPECT_EQ(sys::host::spawn_with_pipes("/bin/ls", {"-l"}, &child), ENOENT);
}

TEST_F(OsascriptToolThreads, OpenAndSwVersRecordTheirArgumentsAndAnswerAsOnTheMac) {
    struct Case {
        const char* path;
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"/usr/bin/sw_vers", {"-productVersion"}, 0, "14.5\n", ""},
        {"/usr/bin/sw_vers", {"-productName"}, 0, "macOS\n", ""},
        {"/usr/bin/sw_vers", {"-buildVersion"}, 0, "23F79\n", ""},
        {"/usr/bin/sw_vers", {}, 0, "ProductName:\t\tmacOS\nProductVersion:\t\t14.5\nBuildVersion:\t\t23F79\n", ""},
        {"/usr/bin/sw_vers", {"-kernel"}, 1, "", "usage: sw_vers [-productName|-productVersion|-buildVersion]\n"},
        {"/usr/bin/open", {"x-apple.systempreferences:com.apple.LoginItems-Settings.extension"}, 0, "", ""},
        {"/usr/bin/open", {"-a", "Korvel", "--args", "--restarted"}, 0, "", ""},
        {"/usr/bin/open", {}, 1, "", "Usage: open [-a <application>] [--args <arguments>] <address>...\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.args.size()));
        sim::reset();
        simtest::ListeningStandin standin;
        const Outcome run = run_tool(c.path, c.args);
        // The exit status below means something only if the child ended by itself and not by a
        // signal.
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        const auto runs = sim::tool_runs();
        ASSERT_EQ(runs.size(), 1u);
        // Cuts off the directory, so "/usr/bin/open" is compared as "open". Runs that end in a
        // usage message are recorded too.
        EXPECT_EQ(runs[0].tool, std::string(c.path).substr(std::string("/usr/bin/").size()));
        EXPECT_EQ(runs[0].args, c.args);
    }
}

TEST_F(OsascriptToolThreads, TabSwitchSelectsTheTabAndBringsItsWindowForward) {
    // A window goes by two numbers here: `window_id` is what the script asks the browser for, and
    // `number` is what the simulated window functions use. For Safari these are 8110 and 112.
    struct Case {
        const char* bundle_id;
        bool chromium;
        const char* window_id;
        const char* index;
        uint32_t number;
        size_t active;
        uint64_t space;
        pid_t pid;
        std::u16string title;
    };
    const Case cases[] = {
        {"com.google.Chrome", true, "1961", "2", 123, 2, 4, 423, u"Budget 2026 - Google Sheets"},
        {"com.apple.Safari", false, "8110", "3", 112, 3, 3, 412, u"Issues \u00b7 korvel/korvel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle_id);
        sim::reset();
        simtest::ListeningStandin standin;
        const std::string text = switch_script(c.bundle_id, c.chromium);
        // What follows the script text becomes argv inside it: item 1 is the window id and item 2
        // the tab, counted from one. For Safari, tab "3" therefore leaves `active` at 3.
        Outcome run = osascript({"-e", text, c.window_id, c.index});
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(sim::window(c.number)->browser->active, c.active);
        EXPECT_EQ(sim::window(c.number)->title, c.title);
        // The script says nothing about spaces, so reaching the window's own space has to follow
        // from activating the browser.
        EXPECT_EQ(sim::current_space(), c.space);
        EXPECT_EQ(sim::front_pid(), c.pid);
        EXPECT_EQ(sim::focused_window(c.pid), c.number);
        // The list runs from front to back, so its first entry is the window that was brought
        // forward.
        EXPECT_EQ(sim::windows().front().number, c.number);
        ASSERT_EQ(sim::tool_runs().size(), 1u);
        EXPECT_EQ(sim::tool_runs()[0].tool, "osascript");
        EXPECT_EQ(sim::tool_runs()[0].args, (std::vector<std::string>{"-e", text, c.window_id, c.index}));
    }
}

// The running program starts real children; the resolver it is given runs
// the same tool for the Mac's path, and leaves every other path alone.
TEST_F(OsascriptToolThreads, RealChildrenRunTheToolThroughTheResolver) {
    EXPECT_EQ(sim::resolve_tool_path("/usr/bin/osascript"), sim::tool_executable("/usr/bin/osascript"));
    EXPECT_EQ(sim::resolve_tool_path("/bin/ls"), "/bin/ls");

    simtest::ListeningStandin standin;
    // The running program listens where the tool looks by default; here the
    // variable names the test's private socket.
    ::setenv("KORVEL_SIM_SOCKET", standin.path().c_str(), 1);
    sys::host::PosixChildProcesses children(sim::resolve_tool_path);
    const std::vector<std::string> args = {"-e", switch_script("com.apple.Safari", false), "8110", "3"};
    sys::host::SpawnedProcess child;
    const int started = children.spawn_with_pipes("/usr/bin/osascript", args, &child);
    ::unsetenv("KORVEL_SIM_SOCKET");
    // The check waits until the variable has been removed, because a failed ASSERT returns at once
    // and would leave it set for later tests. The child received its copy of the environment when
    // it started.
    ASSERT_EQ(started, 0);
    std::string err;
    std::thread err_reader([&] { err = drain(child.stderr_fd); });
    const std::string out = drain(child.stdout_fd);
    err_reader.join();
    int status = -1;
    // The wait goes through the same object that started the child, since the simulated process
    // calls took no part in it.
    ASSERT_EQ(children.waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(sim::window(112)->browser->active, 3u);
    EXPECT_EQ(sim::front_pid(), 412);
    ASSERT_EQ(sim::tool_runs().size(), 1u);
    EXPECT_EQ(sim::tool_runs()[0].args, args);
    // Not one of the stand-in's own children: it played no part.
    EXPECT_TRUE(sim::spawned_processes().empty());
}

TEST_F(OsascriptToolThreads, TabSwitchFailuresAreScriptErrors) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Runs after the reset and before the tool, to bring about the state that makes the script
        // fail.
        std::function<void()> before;
        const char* error;
    };
    const std::string chrome = switch_script("com.google.Chrome", true);
    const std::string safari = switch_script("com.apple.Safari", false);
    // The first two cases give the same text because a closed window and a browser that has quit
    // both fail the script's own existence check. Window 123 is the one the script knows as 1961.
    // The next three fail in a tab index, a number conversion and a permission, and the last is
    // refused by the tool itself.
    const Case cases[] = {
        {"window closed", {"-e", chrome, "1961", "1"}, [] { sim::close_window(123); }, "execution error: window gone (-2700)\n"},
        {"browser quit", {"-e", safari, "8110", "1"}, [] { sim::quit_app(412); }, "execution error: window gone (-2700)\n"},
        {"no such tab", {"-e", safari, "8110", "9"}, [] {},
         "execution error: Safari got an error: Can’t get tab 9 of window id 8110. Invalid index. (-1719)\n"},
        {"not a number", {"-e", chrome, "front", "1"}, [] {},
         "execution error: Can’t make \"front\" into type integer. (-1700)\n"},
        {"Automation denied", {"-e", chrome, "1961", "1"}, [] { sim::set_automation("com.google.Chrome", false); },
         "execution error: Not authorized to send Apple events to Google Chrome. (-1743)\n"},
        {"unknown script", {"-e", "return 1"}, [] {}, "korvel-sim-osascript: the stand-in runs only the browser tab scripts\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        simtest::ListeningStandin standin;
        c.before();
        // Taken after the preparation, which may itself change the front application, as quitting
        // Safari can. The later comparison then shows that the failed script moved nothing.
        const auto front = sim::front_pid();
        Outcome run = osascript(c.args);
        EXPECT_EQ(WEXITSTATUS(run.status), 1);
        EXPECT_EQ(run.err, c.error);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(sim::front_pid(), front);
        // A run is recorded even when its script fails or is not one the tool knows.
        EXPECT_EQ(sim::tool_runs().size(), 1u);
    }
}

TEST_F(OsascriptToolThreads, WithoutAListeningStandinTheToolSaysSo) {
    const std::string nowhere = simtest::private_socket_path();
    ::setenv("KORVEL_SIM_SOCKET", nowhere.c_str(), 1);
    Outcome run = osascript({"-e", "return 1"});
    ::unsetenv("KORVEL_SIM_SOCKET");
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    // The system's reason is "No such file" because nothing has ever been bound at this fresh
    // path.
    EXPECT_EQ(run.err, "korvel-sim-osascript: cannot reach the stand-in Mac at " + nowhere + ": No such file or directory\n");
}

// The pipes of one child: its standard output and error, nothing of another run.
std::set<std::string> pipes_of(pid_t os_pid) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(os_pid) + "/fd")) {
        std::error_code ec;
        // A descriptor may be closed between listing and reading. With an error code the result is
        // then an empty path, which is not counted as a pipe, and no exception is thrown.
        auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        // Pipes show up as links of the form "pipe:[inode]". The set folds several descriptors for
        // one pipe into a single entry.
        if (target.rfind("pipe:", 0) == 0) out.insert(target);
    }
    return out;
}

std::string pipe_name(int fd) {
    struct stat st{};
    ::fstat(fd, &st);
    // Both ends of a pipe share one inode, so the name built from the read end here equals the one
    // found for the child's write end.
    return "pipe:[" + std::to_string(st.st_ino) + "]";
}

TEST_F(OsascriptToolThreads, AChildInheritsNoOtherRunsPipes) {
    simtest::ListeningStandin standin;
    sim::OsascriptFault hang;
    // Keeps the children running, so that two exist at once and their descriptor tables can still
    // be read.
    hang.hangs = true;
    sim::set_osascript_fault("com.apple.Safari", hang);
    // Two runs at once, each still running while the other starts.
    std::vector<sys::host::SpawnedProcess> children(2);
    const std::string tab_switch = switch_script("com.apple.Safari", false);
    for (auto& child : children) {
        // When the second child starts, this process still holds the first one's pipe ends open,
        // which is the moment a descriptor could be passed on by mistake.
        ASSERT_EQ(sys::host::spawn_with_pipes("/usr/bin/osascript", {"-e", tab_switch, "8110", "1"}, &child), 0);
        int status = 0;
        // The poll returns once the tool has said that it hangs.
        ASSERT_EQ(sys::host::waitpid(child.pid, &status, WNOHANG), 0);
    }
    auto records = sim::spawned_processes();
    ASSERT_EQ(records.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The sets must be equal, so one pipe too many fails the test. A child holding another
        // run's write end would keep that run's reader from ever seeing the end of its output.
        EXPECT_EQ(pipes_of(records[i].os_pid),
                  (std::set<std::string>{pipe_name(children[i].stdout_fd), pipe_name(children[i].stderr_fd)}));
    }
    for (auto& child : children) {
        EXPECT_EQ(sys::host::kill(child.pid, SIGKILL), 0);
        int status = 0;
        EXPECT_EQ(sys::host::waitpid(child.pid, &status, 0), child.pid);
        // The status has to show death by SIGKILL. WTERMSIG is meaningful only once WIFSIGNALED
        // holds, hence the order.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ::close(child.stdout_fd);
        ::close(child.stderr_fd);
    }
    for (const auto& r : sim::spawned_processes()) {
        EXPECT_TRUE(r.killed && r.reaped);
        // Signal 0 delivers nothing and merely asks whether the process exists. A killed child
        // that had not been reaped would still be found, so ESRCH shows that the real process was
        // collected too.
        EXPECT_EQ(::kill(r.os_pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

}  // namespace
