#pragma once
// Child processes with piped output. Exit statuses use the usual encoding
// (<sys/wait.h>).

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace sys::host {

struct SpawnedProcess {
    pid_t pid = -1;
    int stdout_fd = -1;  // read ends, owned by the caller
    int stderr_fd = -1;
};

// What a child-process implementer provides.
class ChildProcesses {
public:
    virtual ~ChildProcesses() = default;
    // Starts `path` directly (no shell) with `args` after argv[0]; standard
    // input from the null device, standard output and error into pipes of
    // their own that no other child inherits. Returns 0 or an errno value.
    virtual int spawn_with_pipes(const std::string& path, const std::vector<std::string>& args,
                                 SpawnedProcess* out) = 0;
    // As waitpid(2) and kill(2) for children started by spawn_with_pipes.
    virtual pid_t waitpid(pid_t pid, int* status, int options) = 0;
    virtual int kill(pid_t pid, int signal) = 0;
};

// The installed implementer's operations.
int spawn_with_pipes(const std::string& path, const std::vector<std::string>& args, SpawnedProcess* out);
pid_t waitpid(pid_t pid, int* status, int options);
int kill(pid_t pid, int signal);

// Real child processes of this process. The program keeps the platform's
// paths ("/usr/bin/osascript"); `resolve` may map such a path to the
// executable that stands in for it.
class PosixChildProcesses final : public ChildProcesses {
public:
    using Resolver = std::function<std::string(const std::string& path)>;
    explicit PosixChildProcesses(Resolver resolve = {});
    int spawn_with_pipes(const std::string& path, const std::vector<std::string>& args,
                         SpawnedProcess* out) override;
    pid_t waitpid(pid_t pid, int* status, int options) override;
    int kill(pid_t pid, int signal) override;

private:
    Resolver resolve_;
};

}  // namespace sys::host
