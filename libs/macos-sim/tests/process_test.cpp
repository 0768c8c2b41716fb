#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "macos_sim/control.hpp"
#include "macos_sys/host/child_processes.hpp"
#include "macos_sys/macos_sys.hpp"

namespace {

// Asks sysctl twice: a null buffer yields the size, then the second call fills a vector of that
// size. A failed size query gives an empty vector, and the last resize trims to the length the
// second call reported.
std::vector<uint8_t> procargs(pid_t pid) {
    int name[3] = {sys::CTL_KERN, sys::KERN_PROCARGS2, pid};
    size_t size = 0;
    if (sys::sysctl(name, 3, nullptr, &size, nullptr, 0) != 0) return {};
    std::vector<uint8_t> buffer(size);
    EXPECT_EQ(sys::sysctl(name, 3, buffer.data(), &size, nullptr, 0), 0);
    buffer.resize(size);
    return buffer;
}

TEST(SimProcess, ProcArgsHaveTheKernelLayout) {
    sim::reset();
    auto b = procargs(431);  // the second Chrome
    ASSERT_GT(b.size(), 4u);
    int32_t argc = 0;
    std::memcpy(&argc, b.data(), 4);
    EXPECT_EQ(argc, 4);
    // Executable path, its padding, then argv[0] and the arguments.
    size_t at = 4;
    std::string exec(reinterpret_cast<const char*>(b.data() + at));
    EXPECT_EQ(exec, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
    // Steps past the path and then its zero bytes, however many there are, so the position lands
    // on the first character of argv[0].
    at += exec.size();
    while (at < b.size() && b[at] == 0) ++at;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::string arg(reinterpret_cast<const char*>(b.data() + at));
        args.push_back(arg);
        // The extra one skips the string's terminating zero.
        at += arg.size() + 1;
    }
    EXPECT_EQ(args[0], exec);
    EXPECT_EQ(args[2], "--profile-directory=Profile 1");
    EXPECT_EQ(args[3], "--remote-debugging-port=9222");

    // Raw bytes replace the whole block, so a reader can be given one shorter than the four-byte
    // argument count.
    sim::set_procargs_raw(431, {1, 2});
    EXPECT_EQ(procargs(431), (std::vector<uint8_t>{1, 2}));
    int name[3] = {sys::CTL_KERN, sys::KERN_PROCARGS2, 99999};
    size_t size = 0;
    EXPECT_EQ(sys::sysctl(name, 3, nullptr, &size, nullptr, 0), -1);
}

// Reads until end of file or an error and then closes the descriptor, so the caller must not close
// it again.
std::string read_all(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

TEST(SimProcess, ChildrenExitOnTheSimulatedClock) {
    sim::reset();
    // The handler sees the arguments without the program path: at(1) is "return 1", not "-e".
    sim::set_process_handler("/usr/bin/osascript", [](const std::string&, const std::vector<std::string>& args) {
        sim::ProcessReply r;
        r.stdout_text = "ran " + args.at(1);
        r.stderr_text = "warning";
        r.exit_code = 3;
        r.duration = std::chrono::seconds(2);
        return r;
    });
    sys::host::SpawnedProcess child;
    ASSERT_EQ(sys::host::spawn_with_pipes("/usr/bin/osascript", {"-e", "return 1"}, &child), 0);
    int status = 0;
    EXPECT_EQ(sys::host::waitpid(child.pid, &status, WNOHANG), 0);
    // The child lasts two simulated seconds, so WNOHANG gives 0 before this step and the pid right
    // after it.
    sim::advance(std::chrono::seconds(2));
    EXPECT_EQ(sys::host::waitpid(child.pid, &status, WNOHANG), child.pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(read_all(child.stdout_fd), "ran return 1");
    EXPECT_EQ(read_all(child.stderr_fd), "warning");
    // The child was already reaped above, so its pid can't be waited for again.
    EXPECT_EQ(sys::host::waitpid(child.pid, &status, WNOHANG), -1);

    EXPECT_EQ(sys::host::spawn_with_pipes("/usr/bin/false", {}, &child), ENOENT);
}

TEST(SimProcess, AHangingChildEndsWhenKilled) {
    sim::reset();
    sim::set_process_handler("/usr/bin/osascript", [](const std::string&, const std::vector<std::string>&) {
        sim::ProcessReply r;
        r.stdout_text = "partial";
        r.hangs = true;
        return r;
    });
    sys::host::SpawnedProcess child;
    ASSERT_EQ(sys::host::spawn_with_pipes("/usr/bin/osascript", {"-e", "delay 100"}, &child), 0);
    // Even an hour of simulated time doesn't end a hanging child; only the kill below does.
    sim::advance(std::chrono::hours(1));
    int status = 0;
    EXPECT_EQ(sys::host::waitpid(child.pid, &status, WNOHANG), 0);
    EXPECT_EQ(sys::host::kill(child.pid, SIGKILL), 0);
    EXPECT_EQ(sys::host::waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(read_all(child.stdout_fd), "partial");
    ::close(child.stderr_fd);
    EXPECT_TRUE(sim::spawned_processes().at(0).killed);
}

}  // namespace
