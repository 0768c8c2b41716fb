// Call costs, the call record and the run-time symbol lookup.
#include "runtime.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "boosting_mutex.hpp"
#include "lock_stats.hpp"
#include "macos_sim/call_record.hpp"
#include "macos_sim/control.hpp"
#include "macos_sys/host/key_heap.hpp"
#include "macos_sys/host/thread_end.hpp"
#include "macos_sys/window_server_private.hpp"

namespace sim {

namespace {

// Costs, hidden symbols and lookup counts: changed by tests, read on a
// thread's first call of each function.
struct Runtime {
    BoostingMutex<std::timed_mutex> mutex;
    std::map<std::string, std::chrono::nanoseconds, std::less<>> costs;
    std::chrono::nanoseconds default_cost{1000};
    std::set<std::string, std::less<>> hidden;
    std::map<std::string, size_t, std::less<>> lookups;
    // Bumped by every change of the costs; threads drop their copies then.
    std::atomic<std::uint64_t> costs_version{0};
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
    r.costs_version.fetch_add(1);
}

Runtime& rt() {
    static auto* r = [] {
        auto* runtime = new Runtime();
        set_default_costs(*runtime);
        return runtime;
    }();
    return *r;
}

// ---- The call record ----
//
// Every platform call of every thread lands here, the key threads' among
// them, so no call waits for another thread's: each thread keeps its own calls
// under a lock that only queries share, numbered from one counter so that
// queries put them back in order.

struct FunctionCalls {
    size_t total = 0;                // since the last clear
    std::deque<std::uint64_t> seqs;  // of its calls still in `entries`
};

// A call as a thread keeps it; the function's name is shared, so a call costs
// no allocation beyond its detail.
struct Entry {
    std::uint64_t seq;
    const std::string* function;
    std::string detail;
    int64_t wall_ns;
};

struct ThreadCalls {
    // Shared with queries, which a key thread must not wait out.
    lock_stats::TimedMutex<BoostingMutex<std::timed_mutex>> mutex{lock_stats::Lock::Calls};
    std::deque<Entry> entries;  // by seq
    std::map<const std::string*, FunctionCalls> by_function;
    std::atomic<bool> ended{false};  // its thread is gone
};

struct Record {
    std::atomic<std::uint64_t> next_seq{0};
    BoostingMutex<std::timed_mutex> threads_mutex;
    std::vector<std::shared_ptr<ThreadCalls>> threads;
    // Totals of ended threads whose records were let go.
    std::map<const std::string*, size_t> ended_totals;
    BoostingMutex<std::timed_mutex> names_mutex;
    std::set<std::string, std::less<>> names;  // the functions' names; nodes never move
};

Record& record() {
    static auto* r = new Record();  // threads still running at exit call in
    return *r;
}

// Drops what has fallen out of the record (the calls older than the latest
// kCallRecordLimit of all threads). Requires the thread's lock.
void trim_locked(ThreadCalls& t, std::uint64_t end) {
    const std::uint64_t cutoff = end > kCallRecordLimit ? end - kCallRecordLimit : 0;
    while (!t.entries.empty() && t.entries.front().seq < cutoff) {
        t.by_function[t.entries.front().function].seqs.pop_front();
        t.entries.pop_front();
    }
}

// What a thread knows of one function: its shared name and its cost as of a
// version of the costs.
struct KnownFunction {
    const std::string* name;
    std::chrono::nanoseconds cost;
};
struct KnownFunctions {
    std::uint64_t costs_version = 0;
    std::unordered_map<const char*, KnownFunction> by_pointer;
};

// Plain pointers, so that calls made while a thread's locals are torn down
// still work: those get a record that is kept for good.
thread_local ThreadCalls* this_thread_calls = nullptr;
thread_local KnownFunctions* known_here = nullptr;
thread_local bool this_thread_ending = false;

// Marks the thread's record ended, and frees what it knows, when it goes.
void thread_ends(void*) {
    this_thread_ending = true;
    if (this_thread_calls) this_thread_calls->ended.store(true);
    this_thread_calls = nullptr;
    delete known_here;
    known_here = nullptr;
}

const sys::host::ThreadEnd& thread_end() {
    static const sys::host::ThreadEnd end(thread_ends);
    return end;
}
[[maybe_unused]] const bool thread_end_made_at_load = (thread_end(), true);

void arm_guard() {
    if (!this_thread_ending) (void)thread_end().set(&this_thread_ending);
}

// Trims every record that no one else holds and lets go of those of ended
// threads that hold nothing any more, so that the record stays within its
// limit though no query comes. Requires the threads' lock.
void prune_locked(Record& r) {
    const std::uint64_t end = r.next_seq.load();
    std::erase_if(r.threads, [&](const std::shared_ptr<ThreadCalls>& t) {
        std::unique_lock calls_lock(t->mutex, std::try_to_lock);  // never waits for a calling thread
        if (!calls_lock.owns_lock()) return false;
        trim_locked(*t, end);
        if (!t->ended.load() || !t->entries.empty()) return false;
        for (const auto& [name, calls] : t->by_function) r.ended_totals[name] += calls.total;
        return true;
    });
}

ThreadCalls& thread_calls() {
    if (this_thread_calls) return *this_thread_calls;
    // Every caller holds the world lock at times, so none may wait inside the
    // C library's allocator meanwhile, for an arena that a set-aside thread
    // holds: a key thread would wait behind both. Not the main thread: it runs
    // the shell's and the web engine's libraries too, and those keep the C
    // library's allocator they were built against.
    if (gettid() != getpid()) sys::host::key_heap::attach_current_thread(sys::host::key_heap::Use::Other);
    auto calls = std::make_shared<ThreadCalls>();
    {
        std::lock_guard lock(record().threads_mutex);
        // A key thread's first call does not tidy up after the others: the
        // next ordinary thread or query does.
        if (!boosting_detail::this_thread_real_time()) prune_locked(record());
        record().threads.push_back(calls);
    }
    arm_guard();
    this_thread_calls = calls.get();
    return *this_thread_calls;
}

const std::string* shared_name(std::string_view function) {
    auto& r = record();
    std::lock_guard lock(r.names_mutex);
    // Looked up first: a name already known allocates nothing under the lock.
    if (const auto it = r.names.find(function); it != r.names.end()) return &*it;
    return &*r.names.emplace(function).first;
}

const std::string* find_name(std::string_view function) {
    auto& r = record();
    std::lock_guard lock(r.names_mutex);
    const auto it = r.names.find(function);
    return it == r.names.end() ? nullptr : &*it;
}

const KnownFunction& known(const char* function) {
    if (!known_here) {
        arm_guard();
        known_here = new KnownFunctions();
    }
    auto& known = *known_here;
    const std::uint64_t version = rt().costs_version.load();
    if (known.costs_version != version) {
        known.by_pointer.clear();
        known.costs_version = version;
    }
    if (const auto it = known.by_pointer.find(function); it != known.by_pointer.end()) return it->second;
    std::chrono::nanoseconds cost;
    {
        auto& r = rt();
        std::lock_guard lock(r.mutex);
        const auto it = r.costs.find(std::string_view(function));
        cost = it == r.costs.end() ? r.default_cost : it->second;
    }
    return known.by_pointer.emplace(function, KnownFunction{shared_name(function), cost}).first->second;
}

void note(const char* function, std::string detail) {
    if (lock_stats::on()) lock_stats::set_label(function);
    const int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    ThreadCalls& mine = thread_calls();
    const KnownFunction& f = known(function);
    {
        std::lock_guard lock(mine.mutex);
        const std::uint64_t seq = record().next_seq.fetch_add(1);
        FunctionCalls& calls = mine.by_function[f.name];
        ++calls.total;
        calls.seqs.push_back(seq);
        mine.entries.push_back(Entry{seq, f.name, std::move(detail), wall});
        trim_locked(mine, seq + 1);
    }
    advance_clock(f.cost);
}

// The threads' records, pruned.
std::vector<std::shared_ptr<ThreadCalls>> thread_records() {
    auto& r = record();
    std::lock_guard lock(r.threads_mutex);
    prune_locked(r);
    return r.threads;
}

Call to_call(const Entry& e) { return Call{*e.function, e.detail, e.wall_ns}; }

// The latest `limit` of the entries that `pick` gives per thread (each sorted
// by seq, each at most `limit` long), oldest first.
template <class Pick>
std::vector<Call> latest(const std::vector<std::shared_ptr<ThreadCalls>>& threads, size_t limit, Pick pick) {
    std::vector<std::pair<std::uint64_t, Call>> found;
    for (const auto& t : threads) {
        std::lock_guard lock(t->mutex);
        pick(*t, [&](const Entry& e) { found.emplace_back(e.seq, to_call(e)); });
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const size_t skip = found.size() > limit ? found.size() - limit : 0;
    std::vector<Call> out;
    out.reserve(found.size() - skip);
    for (auto it = found.begin() + static_cast<std::ptrdiff_t>(skip); it != found.end(); ++it) {
        out.push_back(std::move(it->second));
    }
    return out;
}

}  // namespace

void enter(const char* function) { note(function, {}); }
void enter(const char* function, std::string detail) { note(function, std::move(detail)); }

bool recording_calls() { return true; }

void set_call_cost(std::string_view function, std::chrono::nanoseconds cost) {
    std::lock_guard lock(rt().mutex);
    rt().costs[std::string(function)] = cost;
    rt().costs_version.fetch_add(1);
}

void set_default_call_cost(std::chrono::nanoseconds cost) {
    std::lock_guard lock(rt().mutex);
    rt().default_cost = cost;
    rt().costs_version.fetch_add(1);
}

void set_uniform_call_cost(std::chrono::nanoseconds cost) {
    std::lock_guard lock(rt().mutex);
    rt().costs.clear();
    rt().default_cost = cost;
    rt().costs_version.fetch_add(1);
}

std::vector<Call> calls() {
    const auto threads = thread_records();
    const std::uint64_t end = record().next_seq.load();
    return latest(threads, kCallRecordLimit, [&](ThreadCalls& t, const auto& take) {
        trim_locked(t, end);
        for (const Entry& e : t.entries) take(e);
    });
}

RecentCalls recent_calls(const std::string* function, size_t limit) {
    const auto threads = thread_records();
    const std::uint64_t end = record().next_seq.load();
    RecentCalls out;
    if (!function) {
        out.calls = latest(threads, limit, [&](ThreadCalls& t, const auto& take) {
            trim_locked(t, end);
            out.matching += t.entries.size();
            const size_t n = std::min(limit, t.entries.size());
            for (auto e = t.entries.end() - static_cast<std::ptrdiff_t>(n); e != t.entries.end(); ++e) take(*e);
        });
        return out;
    }
    const std::string* name = find_name(*function);
    if (!name) return out;
    out.calls = latest(threads, limit, [&](ThreadCalls& t, const auto& take) {
        trim_locked(t, end);
        const auto it = t.by_function.find(name);
        if (it == t.by_function.end()) return;
        const auto& seqs = it->second.seqs;
        out.matching += seqs.size();
        const size_t n = std::min(limit, seqs.size());
        for (auto s = seqs.end() - static_cast<std::ptrdiff_t>(n); s != seqs.end(); ++s) {
            const auto e = std::lower_bound(t.entries.begin(), t.entries.end(), *s,
                                            [](const Entry& entry, std::uint64_t seq) { return entry.seq < seq; });
            take(*e);
        }
    });
    return out;
}

size_t call_record_entries_held() {
    std::lock_guard lock(record().threads_mutex);
    size_t held = 0;
    for (const auto& t : record().threads) {
        std::lock_guard calls_lock(t->mutex);
        held += t->entries.size();
    }
    return held;
}

size_t call_count(std::string_view function) {
    const std::string* name = find_name(function);
    if (!name) return 0;
    const auto threads = thread_records();
    size_t total = 0;
    {
        std::lock_guard lock(record().threads_mutex);
        if (const auto it = record().ended_totals.find(name); it != record().ended_totals.end()) total = it->second;
    }
    for (const auto& t : threads) {
        std::lock_guard lock(t->mutex);
        if (const auto it = t->by_function.find(name); it != t->by_function.end()) total += it->second.total;
    }
    return total;
}

void clear_calls() {
    const auto threads = thread_records();
    {
        std::lock_guard lock(record().threads_mutex);
        record().ended_totals.clear();
    }
    for (const auto& t : threads) {
        std::lock_guard lock(t->mutex);
        t->entries.clear();
        t->by_function.clear();
    }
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
    {
        std::lock_guard lock(rt().mutex);
        set_default_costs(rt());
        rt().hidden.clear();
        rt().lookups.clear();
    }
    clear_calls();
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
