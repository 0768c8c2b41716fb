#pragma once
// Helpers for tests that reach the stand-in from other processes: a private
// socket path, a running control server, and running a program to its end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "macos_sim/control.hpp"

extern char** environ;

namespace simtest {

inline std::string private_socket_path() {
    static std::atomic<int> counter{0};
    return "/tmp/korvel-sim-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sock";
}

// The stand-in listening on a private socket for as long as it lives; its
// children are told where.
class ListeningStandin {
public:
    ListeningStandin() : path_(private_socket_path()) {
        auto problem = sim::start_control_server(path_);
        EXPECT_FALSE(problem) << *problem;
    }
    ~ListeningStandin() { sim::stop_control_server(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Ran {
    int status = -1;  // as waitpid gives it
    std::string out;
    std::string err;
    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs a real program to its end (in `directory` when given), collecting both
// streams as it writes them.
inline Ran run_program(const std::vector<std::string>& argv, const std::string& directory = {}) {
    Ran ran;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return ran;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc == 0) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&ran.out, &ran.err};
        int open = 2;
        while (open > 0 && ::poll(fds, 2, -1) >= 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char chunk[4096];
                ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
                if (n > 0) {
                    sinks[i]->append(chunk, static_cast<size_t>(n));
                } else {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        ::waitpid(pid, &ran.status, 0);
    }
    ::close(out[0]);
    ::close(err[0]);
    return ran;
}

}  // namespace simtest
