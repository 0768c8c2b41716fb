// The program as a user starts it: processes, exit statuses, the log file and
// the windows on the display.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../test_files.hpp"
#include "applog/config_dir.hpp"

// POSIX leaves this declaration to the program; Process copies its entries for the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An upper bound for a slow machine, not a delay: the waits below end as soon as their condition
// holds.
constexpr auto kDeadline = 60s;
constexpr auto kPoll = 20ms;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Steps on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds deadline = kDeadline) {
    const auto end = Clock::now() + deadline;
    while (!pred()) {
        // Asks once more at the deadline, so a condition that came true during the last sleep
        // still counts.
        if (Clock::now() >= end) return pred();
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

// One run of an executable with its standard error in a file.
class Process {
public:
    // `home`: the HOME to give it, or none to start it without HOME.
    Process(const std::string& exe, std::vector<std::string> args, const std::optional<fs::path>& home,
            const fs::path& err_file)
        : err_file_(err_file) {
        std::vector<std::string> env;
        // Both names are dropped before new values are added, so the child does not get two of
        // either, and without `home` it has no HOME at all.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("KORVEL_SIM_SOCKET=", 0) != 0) env.emplace_back(*e);
        }
        if (home) env.push_back("HOME=" + home->string());
        // Each run's stand-in listens on its own socket, so runs side by side
        // never meet.
        env.push_back("KORVEL_SIM_SOCKET=" + err_file.string() + ".sock");
        args.insert(args.begin(), exe);
        // The pointers lead into the strings of args and env, so neither vector may change between
        // here and the spawn. Both lists close with a null pointer, which is how the call finds
        // their end.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened in the child only. The file is truncated, so err() shows this run alone even if
        // the path was used before.
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // posix_spawn returns its error instead of setting errno. A pid_ of -1 tells the
        // destructor that there is no child to end.
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        // Once status_ is set the child has been reaped and its pid may belong to another process,
        // so it must not be signalled. Otherwise the kill and the wait keep a failed test from
        // leaving a process behind.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    // The exit status once it has ended within the deadline; -1 for a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline = kDeadline) {
        // The result is not needed: after a timeout status_ is still empty, and an empty optional
        // equals no number, so EXPECT_EQ with a status fails.
        eventually([&] { return poll(); }, deadline);
        return status_;
    }
    bool running() { return !poll(); }
    void signal(int sig) const { ::kill(pid_, sig); }
    std::string err() const { return shell_test::read_file(err_file_); }

private:
    // Looks for the child's end without blocking. waitpid gives 0 while it runs, and it can hand
    // out the status only once, so the first answer is kept in status_ for later calls.
    bool poll() {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // exit(101) gives 101, an end by SIGKILL gives -1.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    pid_t pid_ = -1;
    fs::path err_file_;
    std::optional<int> status_;
};

// The command goes through the shell, so redirections work. If popen fails the result is an empty
// string, the same as for a command that prints nothing.
std::string run_capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Top-level windows with that title that are mapped on the display.
size_t viewable_windows(const std::string& title) {
    const std::string tree = run_capture("xwininfo -root -children 2>/dev/null");
    size_t n = 0;
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
        // "0x200010 \"Korvel Settings\": (\"korvel\" \"Korvel\")  720x480+280+160 ..."
        const auto quote = line.find(" \"" + title + "\": ");
        // The closing quote and colon are part of the search, so "Korvel" does not match the line
        // of "Korvel Settings".
        if (quote == std::string::npos) continue;
        const auto start = line.find("0x");
        const std::string id = line.substr(start, line.find(' ', start) - start);
        // The tree lists hidden windows as well, so each match is asked for its map state by id,
        // 0x200010 in the sample line.
        const std::string info = run_capture("xwininfo -id " + id + " 2>/dev/null");
        if (info.find("Map State: IsViewable") != std::string::npos) ++n;
    }
    return n;
}

// The size of the mapped top-level window with that title, as "WxH".
std::string viewable_window_size(const std::string& title) {
    std::istringstream lines(run_capture("xwininfo -root -children 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" \"" + title + "\": ") == std::string::npos) continue;
        const auto start = line.find("0x");
        const std::string info = run_capture("xwininfo -id " + line.substr(start, line.find(' ', start) - start));
        if (info.find("Map State: IsViewable") == std::string::npos) continue;
        // The 4 covers the two leading spaces and the colon with its space: "  Width: 720" gives
        // "720". A field that is not there gives "?", which makes the comparison fail with a
        // readable value.
        auto field = [&](const std::string& name) {
            const auto at = info.find("  " + name + ": ");
            return at == std::string::npos ? std::string("?")
                                           : info.substr(at + name.size() + 4,
                                                         info.find('\n', at) - (at + name.size() + 4));
        };
        return field("Width") + "x" + field("Height");
    }
    return "";
}

// Whether a running instance listens in `dir`. Connecting, not locking: a
// probe that took the lock could make a starting instance miss it.
bool instance_running(const fs::path& dir) {
    const auto path = (dir / "korvel.sock").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path has to fit with its closing null byte; a longer one counts as not running.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file left behind by an ended process refuses the connection, so this tells a live
    // listener from a mere file. If socket() failed, fd is -1 and connecting fails too.
    const bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return listening;
}

fs::path instance_dir(const fs::path& home) { return home / "Library/Application Support/com.velmora.korvel"; }

TEST(Program, ASecondLaunchHandsOverEndsWithZeroAndTheRunningOnePresentsItsSettings) {
    // Declared before the processes, so they are ended by their destructors while the folder
    // object still exists.
    shell_test::TempDir home;
    Process first(KORVEL_EXE, {}, home.path(), home.path() / "first.err");
    // The first one must be listening before the next launch, or the two would race for which of
    // them is the running instance.
    ASSERT_TRUE(eventually([&] { return instance_running(instance_dir(home.path())); })) << first.err();
    EXPECT_EQ(viewable_windows("Korvel Settings"), 0u) << "nothing is shown at start";

    const fs::path log = home.path() / "Library/Logs/Korvel/korvel.log";
    // With and without extra arguments alike.
    const std::vector<std::vector<std::string>> launches = {{"--some", "extra", "args"}, {}};
    for (size_t i = 0; i < launches.size(); ++i) {
        SCOPED_TRACE(i);
        Process second(KORVEL_EXE, launches[i], home.path(), home.path() / ("second" + std::to_string(i) + ".err"));
        EXPECT_EQ(second.wait_exit(), 0) << second.err() << "\n--- running instance:\n" << first.err();
        // Its only trace: its start line, in the same log file and on its standard error.
        const std::string start = "korvel[log]: ---- start pid=" + std::to_string(second.pid()) + " ";
        // Position 0 means the text begins with it. The space after the pid keeps pid=12 from
        // matching pid=123.
        EXPECT_EQ(second.err().rfind(start, 0), 0u) << second.err();
        EXPECT_EQ(count(second.err(), "\n"), 1u) << second.err();
        EXPECT_EQ(count(shell_test::read_file(log), start), 1u);
        // The log gathers lines across launches, so launch 0 waits for one call and launch 1 for
        // two. It is polled because another process writes it.
        ASSERT_TRUE(eventually([&] { return count(shell_test::read_file(log), "korvel[lib]: present_settings() called") == i + 1; }))
            << shell_test::read_file(log);
    }
    // Two requests still make one window.
    EXPECT_TRUE(eventually([] { return viewable_windows("Korvel Settings") == 1; }));
    EXPECT_EQ(viewable_windows("Korvel"), 0u) << "the overlay stays hidden";
    EXPECT_TRUE(first.running());
    EXPECT_EQ(count(shell_test::read_file(log), "korvel[log]: ---- start pid=" + std::to_string(first.pid()) + " "), 1u);
    // The present line is the running instance's, not the second launch's.
    EXPECT_NE(first.err().find("korvel[lib]: present_settings() called"), std::string::npos) << first.err();
}

TEST(Program, SetupReadsTheSettingsFileAndTheSettingsWindowOpensAtItsStoredSize) {
    struct Case {
        const char* name;
        const char* file;  // none: no settings file
        const char* size;
        std::vector<std::string> lines;  // in this order in the log
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"stored size",
         R"({"settings_window_size": [1000, 640], "enable_spaces_layer": "yes"})",
         "1000x640",
         {"korvel: config at ", " has an invalid `enable_spaces_layer` field (invalid type: string \"yes\", "
                                "expected a boolean), using its default"},
         {}},
        {"no file", nullptr, "720x480", {}, {"korvel: config at "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell_test::TempDir home;
        if (c.file) {
            fs::create_directories(instance_dir(home.path()));
            // Has to be on disk before the start. The temporary stream closes at the end of the
            // statement, so the program finds the whole file.
            std::ofstream(instance_dir(home.path()) / "config.json") << c.file;
        }
        Process first(KORVEL_EXE, {}, home.path(), home.path() / "first.err");
        ASSERT_TRUE(eventually([&] { return instance_running(instance_dir(home.path())); })) << first.err();
        // Nothing is shown at start, so a second launch is what opens the settings window.
        Process second(KORVEL_EXE, {}, home.path(), home.path() / "second.err");
        EXPECT_EQ(second.wait_exit(), 0) << second.err();
        EXPECT_TRUE(eventually([] { return viewable_windows("Korvel Settings") == 1; }));
        EXPECT_EQ(viewable_window_size("Korvel Settings"), c.size);
        const std::string log = shell_test::read_file(home.path() / "Library/Logs/Korvel/korvel.log");
        size_t at = 0;
        for (const auto& line : c.lines) {
            // The search goes on from the previous match, so a line that stands only earlier in
            // the log does not count.
            at = log.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        }
        for (const auto& line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << log;
        first.signal(SIGTERM);
        EXPECT_EQ(first.wait_exit(), 0) << first.err();
    }
}

// Whether the lines stand in the log in this order; the first missing one otherwise.
std::optional<std::string> missing_in_order(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const auto& line : lines) {
        at = log.find(line, at);
        if (at == std::string::npos) return line;
        // Moves past the match, so the same line listed twice must also stand twice in the log.
        at += line.size();
    }
    return std::nullopt;
}

// The events a "key" request reports: each one's key, its type and whether a tap swallowed it.
std::vector<std::string> key_events(const std::string& reply) {
    std::vector<std::string> events;
    std::istringstream lines(reply);
    // Kept across lines: type and key are remembered until "swallowed" closes the event, so that
    // field has to come after the other two in the reply.
    std::string type, key;
    for (std::string line; std::getline(lines, line);) {
        auto field = [&](const std::string& name) -> std::optional<std::string> {
            const auto at = line.find("\"" + name + "\": ");
            if (at == std::string::npos) return std::nullopt;
            // Skips two quotes, the colon and the space. From "key": "tab", the rest is "tab", and
            // the stripping leaves tab.
            std::string v = line.substr(at + name.size() + 4);
            while (!v.empty() && (v.back() == ',' || v.back() == '"')) v.pop_back();
            if (!v.empty() && v.front() == '"') v.erase(0, 1);
            return v;
        };
        if (auto v = field("type")) type = *v;
        if (auto v = field("key")) key = *v;
        if (auto v = field("swallowed")) events.push_back(key + " " + type + " swallowed=" + *v);
    }
    return events;
}

TEST(Program, SetupStartsTheControllerAndItsKeyboardTapTakesCommandTab) {
    const std::string kPermissionsAsked =
        "korvel[permissions]: startup check -- accessibility_trusted=false input_monitoring_trusted=true "
        "screen_recording_trusted=true";
    // The overlay is set up and still hidden when the setup step ends.
    const std::string kWindowState =
        "korvel[overlay]: log_window_state(end of .setup()) -- collectionBehavior=257 level=25 isVisible=false "
        "isOnActiveSpace=false";
    struct Case {
        const char* name;
        bool accessibility;
        std::vector<std::string> lines;  // in this order in the log
        bool tab_swallowed;
    };
    // The lines both cases share, ahead of what the permission changes. The icon's size is read
    // from the file, so a new icon needs no change here.
    const std::vector<std::string> panels = {
        "korvel[overlay]: set_app_icon applied (" + std::to_string(fs::file_size(KORVEL_APP_ICON_PNG)) +
            " bytes); applicationIconImage now set = true",
        "korvel[overlay]: (main) converted NSWindow -> KorvelPanel",
        "korvel[overlay]: (settings) converted NSWindow -> KorvelPanel",
        "korvel[overlay]: (live_preview) converted NSWindow -> KorvelPanel",
        "korvel[overlay]: configure_window_collection_behavior_early(main) done -- collectionBehavior=257 level=25",
        "korvel[overlay]: configure_window_collection_behavior_early(settings) done -- collectionBehavior=257 level=25",
        "korvel[overlay]: configure_window_collection_behavior_early(live_preview) done -- collectionBehavior=257 "
        "level=25",
        "korvel[switcher]: SwitcherHandle::init() initial_show_preview_popover=false initial_show_settings_entry=true "
        "initial_enable_spaces_layer=false",
    };
    // Works on a copy of panels, so one case's tail does not reach the next.
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = panels;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Case cases[] = {
        {"every permission granted",
         true,
         with({"korvel[gesture]: GestureListener::start(HotkeyBinding { modifier: Command, key_code: 48 }) "
               "succeeded -- CGEventTap created",
               kWindowState, "korvel[permissions]: gesture tap already running; skipping permission probes and prompts"}),
         true},
        // The stand-in answers the Accessibility request with the standing
        // refusal, so the tap stays off and the key reaches the front application.
        {"accessibility refused",
         false,
         with({kWindowState, kPermissionsAsked, "korvel[permissions]: calling request_trust()",
               "korvel[permissions]: retry_gesture() still failing: "}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell_test::TempDir home;
        fs::create_directories(instance_dir(home.path()));
        // The controller gets the stored settings.
        std::ofstream(instance_dir(home.path()) / "config.json") << R"({"show_settings_entry_in_switcher": true})";
        // Written in both cases, so a missing dump in the refused one cannot be put down to this
        // file.
        std::ofstream(instance_dir(home.path()) / "vm-test-state-dump-enabled") << "";
        std::vector<std::string> args;
        // Accessibility is refused by a scene of its own; the granted case starts without the
        // option.
        if (!c.accessibility) {
            std::ofstream(home.path() / "scene.json")
                << R"({"displays": [{"id": 1, "uuid": "D1", "frame": [0, 0, 1280, 800], "main": true,
                       "spaces": [{"id": 1, "type": 0}], "current": 1}],
                      "permissions": {"accessibility": false}})";
            args = {"--scene", (home.path() / "scene.json").string()};
        }
        const fs::path err = home.path() / "p.err";
        Process p(KORVEL_EXE, args, home.path(), err);
        const fs::path log_file = home.path() / "Library/Logs/Korvel/korvel.log";
        // The permission thread's last line ends the wait.
        ASSERT_TRUE(eventually([&] {
            return !missing_in_order(shell_test::read_file(log_file), c.lines);
        })) << "missing: " << missing_in_order(shell_test::read_file(log_file), c.lines).value_or("") << "\n"
            << p.err();
        // Must name the same socket that Process derives from its error file; the space at the end
        // separates the subcommand.
        const std::string simctl = std::string(KORVEL_SIMCTL_EXE) + " --socket " + err.string() + ".sock ";
        const std::string swallowed = c.tab_swallowed ? "true" : "false";
        // Pressing and releasing Tab with Command held gives four events. Just the Tab press may
        // be taken: its release and both changes of Command pass through in either case.
        EXPECT_EQ(key_events(run_capture(simctl + "key cmd+tab")),
                  (std::vector<std::string>{"cmd flags-changed swallowed=false", "tab key-down swallowed=" + swallowed,
                                            "tab key-up swallowed=false", "cmd flags-changed swallowed=false"}));
        const fs::path dump = instance_dir(home.path()) / "vm-test-switcher-state.json";
        if (c.tab_swallowed) {
            // The worker opened a session and showed the overlay what it found.
            EXPECT_TRUE(eventually([&] { return fs::exists(dump); })) << shell_test::read_file(log_file);
            EXPECT_NE(shell_test::read_file(log_file).find("korvel[gesture]: event received: Started"),
                      std::string::npos);
        } else {
            // An absence cannot be waited for; it is checked after the key request has been
            // answered.
            EXPECT_FALSE(fs::exists(dump));
            EXPECT_EQ(shell_test::read_file(log_file).find("korvel[gesture]: event received"), std::string::npos);
        }
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait_exit(), 0) << p.err();
    }
}

TEST(Program, WithoutHomeItRunsWithNoLogFileAndNoStartLineAnywhere) {
    // Without HOME the configuration folder (and with it the running-instance
    // lock) comes from the user database; the log has no such fallback.
    const auto config_dir = config::app_config_dir();
    ASSERT_TRUE(config_dir.ok());
    // Undoes instance_dir: three steps up from the folder, past Application Support and Library,
    // lead to the home.
    const fs::path user_home = config_dir.path().parent_path().parent_path().parent_path();
    const fs::path user_log = user_home / "Library/Logs/Korvel/korvel.log";
    // This test shares the real user's folder. With an instance already there the first launch
    // would hand over to it and end, and the checks would be about the wrong process.
    if (instance_running(config_dir.path())) GTEST_SKIP() << "Korvel already runs for this user";
    // Taken before the start and compared at the end to show that neither run wrote to the user's
    // log.
    const auto log_before = shell_test::read_file(user_log);

    shell_test::TempDir scratch;
    Process first(KORVEL_EXE, {}, std::nullopt, scratch.path() / "first.err");
    ASSERT_TRUE(eventually([&] { return instance_running(config_dir.path()); })) << first.err();
    Process second(KORVEL_EXE, {}, std::nullopt, scratch.path() / "second.err");
    EXPECT_EQ(second.wait_exit(), 0) << second.err();
    // The running one works: it answered and presents its settings.
    EXPECT_TRUE(eventually([&] { return first.err().find("korvel[lib]: present_settings() called") != std::string::npos; }))
        << first.err();
    EXPECT_TRUE(eventually([] { return viewable_windows("Korvel Settings") == 1; }))
        << run_capture("xwininfo -root -children");
    EXPECT_EQ(first.err().find("---- start"), std::string::npos) << first.err();
    // With HOME a second launch prints its start line here; without it nothing is left to print.
    EXPECT_EQ(second.err(), "");
    EXPECT_EQ(shell_test::read_file(user_log), log_before);
}

TEST(Program, AConfigurationThatCannotBeBuiltEndsWith101AndOneLogLine) {
    shell_test::TempDir home;
    Process broken(KORVEL_BROKEN_PAGE_EXE, {}, home.path(), home.path() / "broken.err");
    EXPECT_EQ(broken.wait_exit(), 101);
    const std::string line =
        "korvel[lib]: the generated shell configuration panicked during creation: window \"main\" loads "
        "\"index.html\", which the embedded page does not have";
    const std::string log = shell_test::read_file(home.path() / "Library/Logs/Korvel/korvel.log");
    EXPECT_EQ(count(log, line), 1u) << log;
    EXPECT_EQ(count(log, "\n"), 2u) << "the start line and this one";
    // The newline belongs to the search: the message has to end there, with nothing added.
    EXPECT_NE(broken.err().find(line + "\n"), std::string::npos) << broken.err();
    EXPECT_FALSE(fs::exists(instance_dir(home.path()) / "korvel.sock")) << "ended before the shell was built";
}

TEST(Program, ASceneThatCannotBeLoadedIsReportedBeforeTheProgramStarts) {
    shell_test::TempDir home;
    // Valid JSON of the wrong shape: a number where the list of displays belongs.
    std::ofstream(home.path() / "scene.json") << R"({"displays": 3})";
    Process p(KORVEL_EXE, {"--scene", (home.path() / "scene.json").string()}, home.path(), home.path() / "p.err");
    EXPECT_EQ(p.wait_exit(), 2);
    EXPECT_EQ(p.err().rfind("korvel: scene: ", 0), 0u) << p.err();
    // No log file means that the scene is read before the log is opened, so a bad one shows itself
    // through the message on standard error and status 2.
    EXPECT_FALSE(fs::exists(home.path() / "Library/Logs/Korvel/korvel.log"));
}

TEST(Program, ItsDesktopAnswersOverTheStandInsSocketAndATerminateEndsItWithZero) {
    shell_test::TempDir home;
    const fs::path err = home.path() / "p.err";
    Process p(KORVEL_EXE, {}, home.path(), err);
    ASSERT_TRUE(eventually([&] { return instance_running(instance_dir(home.path())); })) << p.err();
    const std::string simctl = std::string(KORVEL_SIMCTL_EXE) + " --socket " + err.string() + ".sock ";

    // A launched application comes to the front of the program's desktop.
    EXPECT_NE(run_capture(simctl + "launch org.example.Ledger --name Ledger --window Books").find("\"pid\""),
              std::string::npos);
    // The state is polled, since the launch reply alone does not prove the application is in it
    // yet.
    EXPECT_TRUE(eventually([&] {
        return run_capture(simctl + "state").find("\"org.example.Ledger\"") != std::string::npos;
    })) << run_capture(simctl + "state");
    EXPECT_EQ(p.err().find("stand-in control socket"), std::string::npos) << p.err();

    p.signal(SIGTERM);
    // SIGTERM left to its default would end the process by signal and give -1, so 0 shows that it
    // was handled and the program left by itself.
    EXPECT_EQ(p.wait_exit(), 0) << p.err();
}

}  // namespace
