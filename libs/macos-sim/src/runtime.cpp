// Call costs, the call record and the run-time symbol lookup.
#include "runtime.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "lock_stats.hpp"
#include "pi_mutex.hpp"
#include "macos_sim/call_record.hpp"
#include "macos_sim/control.hpp"
#include "macos_sys/window_server_private.hpp"

namespace sim {

namespace {

struct FunctionCalls {
    size_t total = 0;
    std::deque<std::uint64_t> seqs;
};

struct Runtime {
    lock_stats::TimedMutex<PiMutex<false>> mutex{lock_stats::Lock::Calls};
    std::map<std::string, std::chrono::nanoseconds, std::less<>> costs;
    std::chrono::nanoseconds default_cost{1000};
    std::deque<Call> calls;
    std::uint64_t first_seq = 0;  // sequence number of calls.front()
    // Per function: its calls since the last clear, and where its calls still
    // in the record are, so that a query copies only what it returns.
    std::map<std::string, FunctionCalls, std::less<>> by_function;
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
    if (lock_stats::on()) lock_stats::set_label(function);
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
            auto entry = r.by_function.find(std::string_view(function));
            if (entry == r.by_function.end()) entry = r.by_function.emplace(function, FunctionCalls{}).first;
            ++entry->second.total;
            entry->second.seqs.push_back(r.first_seq + r.calls.size());
            r.calls.push_back(Call{entry->first, std::move(detail), wall});
            if (r.calls.size() > kCallRecordLimit) {
                r.by_function.find(r.calls.front().function)->second.seqs.pop_front();
                r.calls.pop_front();
                ++r.first_seq;
            }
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

RecentCalls recent_calls(const std::string* function, size_t limit) {
    auto& r = rt();
    RecentCalls out;
    std::lock_guard lock(r.mutex);
    if (!function) {
        out.matching = r.calls.size();
        const size_t n = std::min(limit, r.calls.size());
        out.calls.assign(r.calls.end() - static_cast<std::ptrdiff_t>(n), r.calls.end());
        return out;
    }
    const auto it = r.by_function.find(*function);
    if (it == r.by_function.end()) return out;
    const auto& seqs = it->second.seqs;
    out.matching = seqs.size();
    const size_t n = std::min(limit, seqs.size());
    out.calls.reserve(n);
    for (auto s = seqs.end() - static_cast<std::ptrdiff_t>(n); s != seqs.end(); ++s) {
        out.calls.push_back(r.calls[*s - r.first_seq]);
    }
    return out;
}

size_t call_count(std::string_view function) {
    std::lock_guard lock(rt().mutex);
    auto it = rt().by_function.find(function);
    return it == rt().by_function.end() ? 0 : it->second.total;
}

namespace {
void clear_calls_locked(Runtime& r) {
    r.first_seq += r.calls.size();
    r.calls.clear();
    r.by_function.clear();
}
}  // namespace

void clear_calls() {
    std::lock_guard lock(rt().mutex);
    clear_calls_locked(rt());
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
    clear_calls_locked(rt());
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
