#include "app_lib/tools.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "macos_sys/host/child_processes.hpp"
#include "macos_sys/host/clock.hpp"

namespace app_lib::tools {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);
// More output than any tool the shell runs prints; the rest is dropped.
constexpr size_t kMaxOutput = 1 << 20;

void set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Reads what is there; false once the pipe has ended.
bool drain(int fd, std::string* into) {
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            if (into != nullptr && into->size() < kMaxOutput)
                into->append(chunk, std::min(static_cast<size_t>(n), kMaxOutput - into->size()));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void reap(pid_t pid) {
    while (sys::host::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Started tools not yet known to have ended.
std::mutex g_started_mutex;
std::vector<pid_t> g_started;

void reap_finished() {
    std::lock_guard lock(g_started_mutex);
    std::erase_if(g_started, [](pid_t pid) {
        const pid_t r = sys::host::waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

}  // namespace

Run run(const std::string& path, const std::vector<std::string>& args, std::chrono::nanoseconds limit) {
    Run result;
    sys::host::SpawnedProcess child;
    if (const int error = sys::host::spawn_with_pipes(path, args, &child); error != 0) {
        result.start_error = error;
        return result;
    }
    set_blocking(child.stdout_fd, false);
    set_blocking(child.stderr_fd, false);
    bool out_open = true;
    bool err_open = true;
    const auto deadline = sys::host::MonotonicClock::now() + limit;
    for (;;) {
        if (out_open) out_open = drain(child.stdout_fd, &result.out);
        if (err_open) err_open = drain(child.stderr_fd, nullptr);
        int status = 0;
        const pid_t polled = sys::host::waitpid(child.pid, &status, WNOHANG);
        if (polled == child.pid) {
            // What it wrote is in its pipes (or on its way): read to their end.
            result.status = status;
            set_blocking(child.stdout_fd, true);
            set_blocking(child.stderr_fd, true);
            if (out_open) drain(child.stdout_fd, &result.out);
            if (err_open) drain(child.stderr_fd, nullptr);
            break;
        }
        if (polled < 0 && errno != EINTR) {
            // It can no longer be watched: it must not outlive the run.
            result.timed_out = true;
            if (errno != ECHILD) {
                sys::host::kill(child.pid, SIGKILL);
                reap(child.pid);
            }
            break;
        }
        if (sys::host::MonotonicClock::now() >= deadline) {
            result.timed_out = true;
            sys::host::kill(child.pid, SIGKILL);
            reap(child.pid);
            break;
        }
        sys::host::sleep_for(kPollInterval);
    }
    ::close(child.stdout_fd);
    ::close(child.stderr_fd);
    return result;
}

std::optional<std::string> start(const std::string& path, const std::vector<std::string>& args) {
    reap_finished();
    sys::host::SpawnedProcess child;
    if (const int error = sys::host::spawn_with_pipes(path, args, &child); error != 0)
        return std::system_category().message(error);
    // Nothing is read: the tool's output is not the program's.
    ::close(child.stdout_fd);
    ::close(child.stderr_fd);
    std::lock_guard lock(g_started_mutex);
    g_started.push_back(child.pid);
    return std::nullopt;
}

}  // namespace app_lib::tools
