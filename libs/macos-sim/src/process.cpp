// Processes: the kernel's process-argument query and child processes with
// piped output, played by handlers the tests install.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "macos_sim/control.hpp"
#include "macos_sys/host/child_processes.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/kernel.hpp"
#include "runtime.hpp"
#include "world.hpp"

namespace sim {

namespace {

struct Child {
    std::string path;
    std::vector<std::string> args;
    ProcessReply reply;
    sys::host::Instant started;
    std::mutex mutex;
    int out_w = -1;
    int err_w = -1;
    bool written = false;
    bool killed = false;
    bool reaped = false;

    void close_pipes() {
        if (out_w >= 0) ::close(out_w);
        if (err_w >= 0) ::close(err_w);
        out_w = err_w = -1;
    }
    bool exited() const { return killed || (!reply.hangs && sys::host::MonotonicClock::now() >= started + reply.duration); }
};

struct Processes {
    std::mutex mutex;
    std::map<std::string, ProcessHandler> handlers;
    std::map<pid_t, std::shared_ptr<Child>> children;
    std::vector<pid_t> order;
    pid_t next_pid = 70000;
};

Processes& processes() {
    static auto* p = new Processes();
    return *p;
}

std::shared_ptr<Child> find_child(pid_t pid) {
    std::lock_guard lock(processes().mutex);
    auto it = processes().children.find(pid);
    return it == processes().children.end() ? nullptr : it->second;
}

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> procargs_of(const App& a) {
    if (a.procargs_raw) return *a.procargs_raw;
    std::string exec = a.executable.value_or("/Applications/Unknown.app/Contents/MacOS/Unknown");
    std::vector<uint8_t> out;
    auto argc = static_cast<int32_t>(1 + a.args.size());
    out.resize(4);
    std::memcpy(out.data(), &argc, 4);
    auto append = [&](const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    };
    append(exec);
    out.insert(out.end(), 3, 0);  // padding after the executable path
    append(exec);
    for (const auto& arg : a.args) append(arg);
    append("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    append("HOME=/Users/alex");
    return out;
}

}  // namespace

void set_procargs_raw(pid_t pid, std::vector<uint8_t> bytes) {
    auto lock = lock_world();
    if (App* a = world().app(pid)) a->procargs_raw = std::move(bytes);
}

void set_process_handler(const std::string& path, ProcessHandler handler) {
    std::lock_guard lock(processes().mutex);
    processes().handlers[path] = std::move(handler);
}

std::vector<SpawnRecord> spawned_processes() {
    auto& p = processes();
    std::lock_guard lock(p.mutex);
    std::vector<SpawnRecord> out;
    for (pid_t pid : p.order) {
        auto& c = p.children.at(pid);
        std::lock_guard child_lock(c->mutex);
        out.push_back(SpawnRecord{c->path, c->args, pid, c->killed});
    }
    return out;
}

void reset_processes() {
    auto& p = processes();
    std::lock_guard lock(p.mutex);
    p.handlers.clear();
    for (auto& [pid, c] : p.children) {
        std::lock_guard child_lock(c->mutex);
        c->killed = true;
        if (c->written) c->close_pipes();
    }
    p.children.clear();
    p.order.clear();
}

}  // namespace sim

namespace sys {

int sysctl(int* name, unsigned namelen, void* oldp, size_t* oldlenp, void*, size_t newlen) {
    sim::enter("sysctl");
    if (!name || namelen < 2 || !oldlenp || newlen != 0 || name[0] != CTL_KERN) {
        errno = EINVAL;
        return -1;
    }
    std::vector<uint8_t> data;
    if (name[1] == KERN_ARGMAX && namelen == 2) {
        int32_t max = 1 << 20;
        data.resize(4);
        std::memcpy(data.data(), &max, 4);
    } else if (name[1] == KERN_PROCARGS2 && namelen == 3) {
        auto lock = sim::lock_world();
        const sim::App* a = sim::world().app(name[2]);
        if (!a) {
            errno = EINVAL;
            return -1;
        }
        data = sim::procargs_of(*a);
    } else {
        errno = ENOTSUP;
        return -1;
    }
    if (!oldp) {
        *oldlenp = data.size();
        return 0;
    }
    size_t n = std::min(*oldlenp, data.size());
    if (n) std::memcpy(oldp, data.data(), n);
    *oldlenp = n;
    return 0;
}

}  // namespace sys

namespace sim {

namespace {

// Children played by the handlers of their paths.
class SimulatedChildProcesses final : public sys::host::ChildProcesses {
public:
    int spawn_with_pipes(const std::string& path, const std::vector<std::string>& args,
                         sys::host::SpawnedProcess* out) override;
    pid_t waitpid(pid_t pid, int* status, int options) override;
    int kill(pid_t pid, int signal) override;
};

}  // namespace

sys::host::ChildProcesses& child_processes() {
    static auto* children = new SimulatedChildProcesses();
    return *children;
}

int SimulatedChildProcesses::spawn_with_pipes(const std::string& path, const std::vector<std::string>& args,
                                              sys::host::SpawnedProcess* out) {
    enter("spawn_with_pipes", path);
    if (!out) return EINVAL;
    auto& p = processes();
    ProcessHandler handler;
    {
        std::lock_guard lock(p.mutex);
        auto it = p.handlers.find(path);
        if (it == p.handlers.end()) return ENOENT;
        handler = it->second;
    }
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return errno;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return e;
    }
    auto child = std::make_shared<Child>();
    child->path = path;
    child->args = args;
    child->reply = handler(path, args);
    child->started = sys::host::MonotonicClock::now();
    child->out_w = out_pipe[1];
    child->err_w = err_pipe[1];
    pid_t pid;
    {
        std::lock_guard lock(p.mutex);
        pid = p.next_pid++;
        p.children[pid] = child;
        p.order.push_back(pid);
    }
    // The child writes its output on its own, so a reader is never needed to
    // start it; its pipes close when it exits (or at once, unless it hangs).
    std::thread([child] {
        write_all(child->out_w, child->reply.stdout_text);
        write_all(child->err_w, child->reply.stderr_text);
        std::lock_guard lock(child->mutex);
        child->written = true;
        if (!child->reply.hangs || child->killed) child->close_pipes();
    }).detach();
    *out = sys::host::SpawnedProcess{pid, out_pipe[0], err_pipe[0]};
    return 0;
}

pid_t SimulatedChildProcesses::waitpid(pid_t pid, int* status, int options) {
    enter("waitpid");
    auto child = find_child(pid);
    if (!child) {
        errno = ECHILD;
        return -1;
    }
    for (;;) {
        {
            std::lock_guard lock(child->mutex);
            if (child->reaped) {
                errno = ECHILD;
                return -1;
            }
            if (child->exited()) {
                child->reaped = true;
                if (status) *status = child->killed ? SIGKILL : (child->reply.exit_code & 0xFF) << 8;
                return pid;
            }
            if (options & WNOHANG) return 0;
            if (!child->reply.hangs) {
                // A blocking wait spends the child's remaining time.
                auto left = child->started + child->reply.duration - sys::host::MonotonicClock::now();
                advance_clock(left);
                continue;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int SimulatedChildProcesses::kill(pid_t pid, int signal) {
    enter("kill", "pid=" + std::to_string(pid) + " signal=" + std::to_string(signal));
    auto child = find_child(pid);
    if (!child) {
        errno = ESRCH;
        return -1;
    }
    std::lock_guard lock(child->mutex);
    if (child->reaped) {
        errno = ESRCH;
        return -1;
    }
    if (signal == SIGKILL || signal == SIGTERM) {
        if (!child->exited()) child->killed = true;
        if (child->written) child->close_pipes();
    }
    return 0;
}

}  // namespace sim
