#include "macos_sys/host/child_processes.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

namespace {

std::string read_all(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// What the process's descriptors refer to ("pipe:[1234]", "/dev/null", ...).
std::set<std::string> open_files(pid_t pid) {
    std::set<std::string> files;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char target[256];
            const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target);
            if (n > 0) files.insert(std::string(target, static_cast<std::size_t>(n)));
        }
        ::closedir(d);
    }
    return files;
}

std::string pipe_of(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return "pipe:[" + std::to_string(st.st_ino) + "]";
}

TEST(PosixChildProcesses, OutputAndStatusComeBack) {
    sys::host::PosixChildProcesses children;
    sys::host::SpawnedProcess child;
    ASSERT_EQ(children.spawn_with_pipes("/bin/sh", {"-c", "printf out; printf err >&2; read x; printf \"[$x]\"; exit 3"},
                                        &child),
              0);
    EXPECT_EQ(read_all(child.stdout_fd), "out[]") << "standard input is the null device";
    EXPECT_EQ(read_all(child.stderr_fd), "err");
    int status = 0;
    EXPECT_EQ(children.waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(PosixChildProcesses, AMissingProgramDoesNotStart) {
    sys::host::PosixChildProcesses children;
    sys::host::SpawnedProcess child;
    EXPECT_EQ(children.spawn_with_pipes("/nonexistent/program", {}, &child), ENOENT);
    EXPECT_EQ(child.pid, -1);
}

TEST(PosixChildProcesses, ThePlatformPathRunsWhatStandsInForIt) {
    sys::host::PosixChildProcesses children([](const std::string& path) {
        return path == "/usr/bin/osascript" ? std::string("/bin/echo") : path;
    });
    sys::host::SpawnedProcess child;
    ASSERT_EQ(children.spawn_with_pipes("/usr/bin/osascript", {"return", "1"}, &child), 0);
    EXPECT_EQ(read_all(child.stdout_fd), "return 1\n");
    ::close(child.stderr_fd);
    int status = 0;
    EXPECT_EQ(children.waitpid(child.pid, &status, 0), child.pid);
}

TEST(PosixChildProcesses, AChildHoldsOnlyItsOwnPipesAndEndsWhenKilled) {
    // A descriptor this process holds without close-on-exec.
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);
    sys::host::PosixChildProcesses children;
    sys::host::SpawnedProcess first;
    sys::host::SpawnedProcess second;
    ASSERT_EQ(children.spawn_with_pipes("/bin/sleep", {"30"}, &first), 0);
    ASSERT_EQ(children.spawn_with_pipes("/bin/sleep", {"30"}, &second), 0);
    const auto files = open_files(second.pid);
    EXPECT_TRUE(files.contains(pipe_of(second.stdout_fd))) << "its own output pipe";
    for (int fd : {first.stdout_fd, first.stderr_fd, leaky[0], leaky[1]}) {
        EXPECT_FALSE(files.contains(pipe_of(fd))) << "fd " << fd << " of this process leaked into the child";
    }
    ::close(leaky[0]);
    ::close(leaky[1]);
    for (auto* child : {&first, &second}) {
        EXPECT_EQ(children.kill(child->pid, SIGKILL), 0);
        int status = 0;
        EXPECT_EQ(children.waitpid(child->pid, &status, 0), child->pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        ::close(child->stdout_fd);
        ::close(child->stderr_fd);
    }
}

}  // namespace
