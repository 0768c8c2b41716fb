/*
 * Starts child processes with their output on pipes, then waits for them and signals them. The
 * free functions pass each call to the installed service; PosixChildProcesses does the work
 * through posix_spawn, waitpid and kill. A spawn reports failure as an errno value, while waitpid
 * and kill return -1 and leave the reason in errno.
 */
#include "macos_sys/host/child_processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "macos_sys/host/services.hpp"

extern char** environ;

namespace sys::host {

int spawn_with_pipes(const std::string& path, const std::vector<std::string>& args, SpawnedProcess* out) {
    return child_processes().spawn_with_pipes(path, args, out);
}

pid_t waitpid(pid_t pid, int* status, int options) { return child_processes().waitpid(pid, status, options); }

int kill(pid_t pid, int signal) { return child_processes().kill(pid, signal); }

namespace {

// Closes what it holds unless released.
struct Fds {
    // Slots 0 and 1 are the read and write ends for the child's output, 2 and 3 those for its
    // errors; -1 marks a slot with nothing to close.
    int fd[4] = {-1, -1, -1, -1};
    ~Fds() {
        for (int f : fd) {
            if (f >= 0) ::close(f);
        }
    }
};

}  // namespace

PosixChildProcesses::PosixChildProcesses(Resolver resolve) : resolve_(std::move(resolve)) {}

int PosixChildProcesses::spawn_with_pipes(const std::string& path, const std::vector<std::string>& args,
                                          SpawnedProcess* out) {
    if (!out) return EINVAL;
    const std::string program = resolve_ ? resolve_(path) : path;
    // Close-on-exec ends: a child spawned meanwhile by another thread
    // inherits none of them, so each reader sees its own child's end.
    Fds fds;
    if (::pipe2(fds.fd, O_CLOEXEC) != 0 || ::pipe2(fds.fd + 2, O_CLOEXEC) != 0) return errno;

    posix_spawn_file_actions_t actions;
    if (int e = posix_spawn_file_actions_init(&actions)) return e;
    int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry close-on-exec, so 1 and 2 survive the exec while the
    // original ends close.
    if (!e) e = posix_spawn_file_actions_adddup2(&actions, fds.fd[1], 1);
    if (!e) e = posix_spawn_file_actions_adddup2(&actions, fds.fd[3], 2);
#if defined(__GLIBC__)
    // Nothing else this process has open reaches the child either.
    if (!e) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    // The child sees the path as asked for in argv[0], even when the resolver picked another file
    // to run.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (!e) e = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e) return e;
    *out = SpawnedProcess{pid, std::exchange(fds.fd[0], -1), std::exchange(fds.fd[2], -1)};
    return 0;
}

pid_t PosixChildProcesses::waitpid(pid_t pid, int* status, int options) {
    for (;;) {
        const pid_t r = ::waitpid(pid, status, options);
        // A signal that interrupts the wait restarts it; 0, meaning no change yet under WNOHANG,
        // goes back as it is.
        if (r >= 0 || errno != EINTR) return r;
    }
}

int PosixChildProcesses::kill(pid_t pid, int signal) { return ::kill(pid, signal); }

}  // namespace sys::host
