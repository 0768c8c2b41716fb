#pragma once
// Kernel and process calls: the process-argument query and child processes
// with piped output. Exit statuses use the usual encoding (<sys/wait.h>).

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace sys {

inline constexpr int CTL_KERN = 1;
inline constexpr int KERN_ARGMAX = 8;
inline constexpr int KERN_PROCARGS2 = 49;

// As sysctl(3): with a null `oldp` stores the size needed in *oldlenp.
// Returns 0, or -1 with errno set.
int sysctl(int* name, unsigned namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

struct SpawnedProcess {
    pid_t pid = -1;
    int stdout_fd = -1;  // read ends, owned by the caller
    int stderr_fd = -1;
};
// Starts `path` directly (no shell) with `args` after argv[0]; standard input
// from the null device, standard output and error into pipes of their own.
// Returns 0 or an errno value.
int spawn_with_pipes(const std::string& path, const std::vector<std::string>& args, SpawnedProcess* out);
// As waitpid(2) and kill(2) for children started by spawn_with_pipes.
pid_t waitpid(pid_t pid, int* status, int options);
int kill(pid_t pid, int signal);

}  // namespace sys
