// Processes: the kernel's process-argument query and child processes with
// piped output, played by handlers the tests install or by the stand-in's
// own tools, run as real processes.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
#include "processes.hpp"
#include "runtime.hpp"
#include "sim_wire.hpp"
#include "world.hpp"

namespace sim {

std::string control_server_path();  // control_server.cpp

namespace {

// How long a poll waits, in real time, for a tool's process that has neither
// ended nor said that it takes simulated time. Past it, the process counts
// as running and the simulated clock moves on. Generous: a sanitizer build
// on a busy machine takes seconds for a megabyte of tabs.
constexpr auto kToolRealBound = std::chrono::seconds(90);

struct Child {
    std::string path;
    std::vector<std::string> args;
    ProcessReply reply;  // a handler's child
    sys::host::Instant started;
    std::mutex mutex;
    int out_w = -1;
    int err_w = -1;
    bool written = false;
    bool killed = false;
    bool reaped = false;
    // A tool's real process.
    pid_t os_pid = 0;
    std::optional<int> os_status;  // its wait status, once the system gave it
    bool declared_hang = false;
    std::optional<std::chrono::nanoseconds> declared_duration;
    bool gave_up = false;  // never declared itself within the real-time bound
    bool cut_short = false;  // killed after it ended but before its simulated time was up

    void close_pipes() {
        if (out_w >= 0) ::close(out_w);
        if (err_w >= 0) ::close(err_w);
        out_w = err_w = -1;
    }
    bool exited() const { return killed || (!reply.hangs && sys::host::MonotonicClock::now() >= started + reply.duration); }
    // The tool's process runs in simulated time: a poll need not wait for it.
    bool in_simulated_time() const {
        return declared_hang || gave_up ||
               (declared_duration && sys::host::MonotonicClock::now() < started + *declared_duration);
    }
};

struct Processes {
    std::mutex mutex;
    std::map<std::string, ProcessHandler> handlers;
    std::map<pid_t, std::shared_ptr<Child>> children;
    std::vector<pid_t> order;
    std::vector<ToolRun> tool_runs;
    pid_t next_pid = 70000;
};

Processes& processes() {
    static auto* p = new Processes();
    return *p;
}

std::atomic<int> child_poll_error{0};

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

// The Mac's system tools that the stand-in answers with executables of its own.
const std::map<std::string, std::string>& tool_names() {
    static const auto* names = new std::map<std::string, std::string>{
        {"/usr/bin/osascript", "korvel-sim-osascript"},
        {"/usr/bin/open", "korvel-sim-open"},
        {"/usr/bin/sw_vers", "korvel-sim-sw_vers"},
    };
    return *names;
}

std::string own_directory() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&own_directory), &info) == 0 || !info.dli_fname) return {};
    std::string file = info.dli_fname;
    auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// The program's environment, with the control socket the tool must ask.
std::vector<std::string> tool_environment() {
    std::vector<std::string> env;
    const std::string prefix = std::string(wire::kSocketVariable) + "=";
    for (char** e = environ; e && *e; ++e) {
        if (std::string_view(*e).rfind(prefix, 0) != 0) env.emplace_back(*e);
    }
    std::string socket = control_server_path();
    if (socket.empty()) {
        if (const char* given = std::getenv(wire::kSocketVariable)) socket = given;
    }
    if (!socket.empty()) env.push_back(prefix + socket);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A child's output and error pipes, closed on exec so that no other child
// inherits them. Returns 0 or an errno value.
int make_pipes(int out_pipe[2], int err_pipe[2]) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return errno;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return e;
    }
    return 0;
}

// Starts the tool's executable as a real child: standard input from the null
// device, output and errors into fresh pipes that no other child inherits.
int spawn_tool(const std::string& executable, const std::string& path, const std::vector<std::string>& args,
               sys::host::SpawnedProcess* out) {
    int out_pipe[2], err_pipe[2];
    if (int error = make_pipes(out_pipe, err_pipe)) return error;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
#if defined(__GLIBC__)
    // Nor anything this process holds without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    std::vector<std::string> argv_text{path};  // the program's own name for the tool
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = tool_environment();
    auto argv = pointers(argv_text);
    auto envp = pointers(env_text);

    auto child = std::make_shared<Child>();
    child->path = path;
    child->args = args;
    child->started = sys::host::MonotonicClock::now();
    pid_t os_pid = 0;
    int rc = ::posix_spawn(&os_pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return rc;
    }
    child->os_pid = os_pid;
    child->written = true;
    auto& p = processes();
    pid_t pid;
    {
        std::lock_guard lock(p.mutex);
        pid = p.next_pid++;
        p.children[pid] = child;
        p.order.push_back(pid);
    }
    *out = sys::host::SpawnedProcess{pid, out_pipe[0], err_pipe[0]};
    return 0;
}

// A wait for a tool's real process (see waitpid below).
pid_t wait_tool(pid_t pid, Child& child, int* status, int options) {
    const auto real_start = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard lock(child.mutex);
            if (child.reaped) {
                errno = ECHILD;
                return -1;
            }
            if (!child.os_status) {
                int st = 0;
                pid_t r = ::waitpid(child.os_pid, &st, WNOHANG);
                if (r == child.os_pid) {
                    child.os_status = st;
                } else if (r < 0 && errno != EINTR) {
                    return -1;
                }
            }
            if (child.os_status) {
                // A run that takes simulated time ends when that time has passed.
                auto end = child.started + child.declared_duration.value_or(std::chrono::nanoseconds(0));
                if (!child.cut_short && sys::host::MonotonicClock::now() < end) {
                    if (options & WNOHANG) return 0;
                    advance_clock(end - sys::host::MonotonicClock::now());
                }
                child.reaped = true;
                if (status) *status = child.cut_short ? SIGKILL : *child.os_status;
                return pid;
            }
            if (options & WNOHANG) {
                if (child.in_simulated_time()) return 0;
                if (std::chrono::steady_clock::now() - real_start > kToolRealBound) {
                    child.gave_up = true;
                    return 0;
                }
            }
        }
        if (!(options & WNOHANG)) {
            int st = 0;
            pid_t r;
            do {
                r = ::waitpid(child.os_pid, &st, 0);
            } while (r < 0 && errno == EINTR);
            std::lock_guard lock(child.mutex);
            if (r == child.os_pid) {
                child.os_status = st;
            } else if (r < 0) {
                return -1;
            }
            continue;
        }
        // The tool is at work in real time: its work takes no simulated time.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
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

std::string tool_executable(const std::string& path) {
    auto it = tool_names().find(path);
    if (it == tool_names().end()) return {};
    const char* dir = std::getenv("KORVEL_SIM_TOOLS");
    std::string file = (dir && *dir ? std::string(dir) : own_directory()) + "/" + it->second;
    return ::access(file.c_str(), X_OK) == 0 ? file : std::string();
}

std::string resolve_tool_path(const std::string& path) {
    std::string tool = tool_executable(path);
    return tool.empty() ? path : tool;
}

std::vector<SpawnRecord> spawned_processes() {
    auto& p = processes();
    std::lock_guard lock(p.mutex);
    std::vector<SpawnRecord> out;
    for (pid_t pid : p.order) {
        auto& c = p.children.at(pid);
        std::lock_guard child_lock(c->mutex);
        out.push_back(SpawnRecord{c->path, c->args, pid, c->os_pid, c->killed, c->reaped});
    }
    return out;
}

void set_child_poll_error(int error) { child_poll_error.store(error); }

std::vector<ToolRun> tool_runs() {
    std::lock_guard lock(processes().mutex);
    return processes().tool_runs;
}

void record_tool_run(ToolRun run) {
    std::lock_guard lock(processes().mutex);
    processes().tool_runs.push_back(std::move(run));
}

void declare_child(pid_t os_pid, bool hangs, std::chrono::nanoseconds duration) {
    auto& p = processes();
    std::lock_guard lock(p.mutex);
    for (auto& [pid, c] : p.children) {
        std::lock_guard child_lock(c->mutex);
        if (c->os_pid != os_pid || c->reaped) continue;
        c->declared_hang = c->declared_hang || hangs;
        if (duration.count() > 0) c->declared_duration = duration;
    }
}

void reset_processes() {
    auto& p = processes();
    std::lock_guard lock(p.mutex);
    p.handlers.clear();
    for (auto& [pid, c] : p.children) {
        std::lock_guard child_lock(c->mutex);
        if (c->os_pid != 0 && !c->os_status) {
            // No tool outlives the desktop it was asking about.
            ::kill(c->os_pid, SIGKILL);
            while (::waitpid(c->os_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        c->killed = true;
        if (c->written) c->close_pipes();
    }
    p.children.clear();
    p.order.clear();
    p.tool_runs.clear();
    child_poll_error.store(0);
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

// Children played by the handlers of their paths, or by the stand-in's tools.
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
        if (it != p.handlers.end()) handler = it->second;
    }
    if (!handler) {
        std::string tool = tool_executable(path);
        if (tool.empty()) return ENOENT;
        return spawn_tool(tool, path, args, out);
    }
    int out_pipe[2], err_pipe[2];
    if (int error = make_pipes(out_pipe, err_pipe)) return error;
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
    if ((options & WNOHANG) && child_poll_error.load() != 0) {
        errno = child_poll_error.load();
        return -1;
    }
    if (child->os_pid != 0) return wait_tool(pid, *child, status, options);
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
    if (child->os_pid != 0) {
        // Once the system has given its status the process is gone (its pid
        // may be reused); a run still inside its simulated time dies here.
        const bool ends = signal == SIGKILL || signal == SIGTERM;
        if (!child->os_status) {
            if (::kill(child->os_pid, signal) != 0) return -1;
            child->killed = child->killed || ends;
            return 0;
        }
        if (ends) child->killed = child->cut_short = true;
        return 0;
    }
    if (signal == SIGKILL || signal == SIGTERM) {
        if (!child->exited()) child->killed = true;
        if (child->written) child->close_pipes();
    }
    return 0;
}

}  // namespace sim
