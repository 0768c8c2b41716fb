// Call costs, the call record and the run-time symbol lookup.
#include "runtime.hpp"

#include <dlfcn.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "macos_sim/control.hpp"
#include "macos_sys/window_server_private.hpp"

namespace sim {

namespace {

constexpr size_t kMaxCalls = 200000;

struct Runtime {
    std::mutex mutex;
    std::map<std::string, std::chrono::nanoseconds, std::less<>> costs;
    std::chrono::nanoseconds default_cost{1000};
    std::deque<Call> calls;
    std::map<std::string, size_t, std::less<>> call_counts;
    std::set<std::string, std::less<>> hidden;
    std::map<std::string, size_t, std::less<>> lookups;
    bool recording = true;
};

// Plausible costs of the calls that message another process or the window
// server, so that time budgets see realistic progress; the rest cost 1 µs.
void set_default_costs(Runtime& r) {
    using std::chrono::microseconds;
    r.costs = {
        {"AXUIElementCopyAttributeValue", microseconds(100)},
        {"AXUIElementSetAttributeValue", microseconds(300)},
        {"AXUIElementPerformAction", microseconds(2000)},
        {"_AXUIElementCreateWithRemoteToken", microseconds(20)},
        {"_AXUIElementGetWindow", microseconds(50)},
        {"AXObserverAddNotification", microseconds(100)},
        {"CGWindowListCopyWindowInfo", microseconds(1500)},
        {"CGWindowListCreateImage", microseconds(8000)},
        {"NSWorkspace_runningApplications", microseconds(200)},
        {"NSRunningApplication_activateWithOptions", microseconds(3000)},
        {"CGSCopyManagedDisplaySpaces", microseconds(300)},
        {"CGSCopyWindowsWithOptionsAndTags", microseconds(400)},
        {"SLSWindowQueryWindows", microseconds(300)},
    };
    r.default_cost = std::chrono::nanoseconds(1000);
}

Runtime& rt() {
    static auto* r = [] {
        auto* runtime = new Runtime();
        set_default_costs(*runtime);
        return runtime;
    }();
    return *r;
}

void note(const char* function, std::string detail) {
    const int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    auto& r = rt();
    std::chrono::nanoseconds cost;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.costs.find(std::string_view(function));
        cost = it == r.costs.end() ? r.default_cost : it->second;
        if (r.recording) {
            ++r.call_counts[function];
            r.calls.push_back(Call{function, std::move(detail), wall});
            if (r.calls.size() > kMaxCalls) r.calls.pop_front();
        }
    }
    advance_clock(cost);
}

}  // namespace

void enter(const char* function) { note(function, {}); }
void enter(const char* function, std::string detail) { note(function, std::move(detail)); }

bool recording_calls() { return rt().recording; }

void set_call_cost(std::string_view function, std::chrono::nanoseconds cost) {
    std::lock_guard lock(rt().mutex);
    rt().costs[std::string(function)] = cost;
}

void set_default_call_cost(std::chrono::nanoseconds cost) {
    std::lock_guard lock(rt().mutex);
    rt().default_cost = cost;
}

void set_uniform_call_cost(std::chrono::nanoseconds cost) {
    std::lock_guard lock(rt().mutex);
    rt().costs.clear();
    rt().default_cost = cost;
}

std::vector<Call> calls() {
    std::lock_guard lock(rt().mutex);
    return {rt().calls.begin(), rt().calls.end()};
}

size_t call_count(std::string_view function) {
    std::lock_guard lock(rt().mutex);
    auto it = rt().call_counts.find(function);
    return it == rt().call_counts.end() ? 0 : it->second;
}

void clear_calls() {
    std::lock_guard lock(rt().mutex);
    rt().calls.clear();
    rt().call_counts.clear();
}

void hide_symbol(std::string_view name) {
    std::lock_guard lock(rt().mutex);
    rt().hidden.insert(std::string(name));
}

size_t symbol_lookups(std::string_view name) {
    std::lock_guard lock(rt().mutex);
    auto it = rt().lookups.find(name);
    return it == rt().lookups.end() ? 0 : it->second;
}

void reset_runtime() {
    std::lock_guard lock(rt().mutex);
    set_default_costs(rt());
    rt().calls.clear();
    rt().call_counts.clear();
    rt().hidden.clear();
    rt().lookups.clear();
}

}  // namespace sim

namespace sys {

void* lookup_symbol(const char* name) {
    auto& r = sim::rt();
    {
        std::lock_guard lock(r.mutex);
        ++r.lookups[name];
        if (r.hidden.count(std::string_view(name))) return nullptr;
    }
    return dlsym(RTLD_DEFAULT, name);
}

}  // namespace sys
