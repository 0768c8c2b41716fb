// Run loops and autorelease pools. The main run loop is serviced through the
// program's main queue, as a Mac's main run loop is by its event loop.
#include "runloop.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "macos_sim/control.hpp"
#include "macos_sys/core_foundation.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/host/main_queue.hpp"
#include "macos_sys/host/thread_end.hpp"
#include "macos_sys/objc.hpp"

namespace sim {

namespace {

// Run-loop time-outs pass in scaled-down real time (0.1 s -> 5 ms) so that
// threads idling in their loops notice a stop flag quickly; they also end
// when the simulated clock passes them.
constexpr double kRealTimeScale = 0.05;

// Guards the thread-to-loop map only. What a loop holds is guarded by that loop's own mutex.
std::mutex loops_mutex;
// Allocated once and never destroyed, so a thread still running at exit can look up its loop after
// static destructors have begun.
std::map<pid_t, RunLoop*>& loops_by_thread() {
    static auto* m = new std::map<pid_t, RunLoop*>();
    return *m;
}

// On Linux the main thread's id equals the process id; the main-loop tests below rely on that.
pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Modes are compared by their characters, so these two must stay spelled like the CFString
// constants defined further down.
const std::u16string kDefault = u"kCFRunLoopDefaultMode";
const std::u16string kCommon = u"kCFRunLoopCommonModes";

// The common mode stands in for the default mode only: an entry registered as common is skipped
// when a loop runs in some third mode.
bool mode_matches(const std::u16string& registered, const std::u16string& running) {
    return registered == running || (registered == kCommon && running == kDefault);
}

// Finds or creates the loop under one lock, so two threads asking for the main loop at once get
// the same object. Loops are made immortal because the map and each source's `loops` list keep
// plain pointers without retaining them.
RunLoop* loop_for(pid_t tid, bool is_main) {
    std::lock_guard lock(loops_mutex);
    auto& loops = loops_by_thread();
    auto it = loops.find(tid);
    if (it != loops.end()) return it->second;
    auto* loop = make_immortal(new RunLoop());
    loop->is_main = is_main;
    loops[tid] = loop;
    return loop;
}

// Objects autoreleased on this thread; pools are marks in the list.
struct AutoreleaseStack {
    std::vector<const void*> objects;
    std::vector<size_t> marks;
    // Runs at thread end for whatever no pool released, oldest first, while a pool pop releases
    // newest first.
    ~AutoreleaseStack() {
        for (const void* object : objects) sys::CFRelease(object);
    }
};
thread_local AutoreleaseStack* autoreleased_here = nullptr;

void drop_autoreleased(void* stack) {
    autoreleased_here = nullptr;  // a release below may autorelease again
    delete static_cast<AutoreleaseStack*>(stack);
}

const sys::host::ThreadEnd& autorelease_end() {
    static const sys::host::ThreadEnd end(drop_autoreleased);
    return end;
}
// Forces the function-local static to be built during load instead of at some thread's first
// autorelease.
[[maybe_unused]] const bool autorelease_end_made_at_load = (autorelease_end(), true);

AutoreleaseStack& autoreleased() {
    if (autoreleased_here == nullptr) {
        autoreleased_here = new AutoreleaseStack();
        (void)autorelease_end().set(autoreleased_here);
    }
    return *autoreleased_here;
}

// The stack is fetched afresh and the object popped before its release, because a release may
// autorelease more and reallocate the vector. Such late additions are drained too. With 5 objects
// and a mark of 3, indexes 4 and then 3 go.
void release_from(size_t mark) {
    while (autoreleased().objects.size() > mark) {
        const void* object = autoreleased().objects.back();
        autoreleased().objects.pop_back();
        sys::CFRelease(object);
    }
}

// One pass over the loop's work for `mode`; returns whether a source was handled.
bool run_pass(RunLoop* loop, const std::u16string& mode, bool* did_block) {
    // Each pass has its own pool, so objects autoreleased by callbacks do not pile up while a loop
    // keeps running.
    void* pool = sys::objc_autoreleasePoolPush();
    // Work is collected under the loop's mutex but run after it is released: a callback may add
    // sources, queue blocks or stop the loop, and each of those takes the same non-recursive
    // mutex.
    std::vector<std::function<void()>> blocks;
    std::vector<RunLoopSource*> ready;
    {
        std::lock_guard lock(loop->mutex);
        for (auto it = loop->blocks.begin(); it != loop->blocks.end();) {
            if (mode_matches(it->mode, mode)) {
                blocks.push_back(std::move(it->run));
                it = loop->blocks.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [m, source] : loop->sources) {
            // A source registered under both the default and the common mode matches twice; the
            // search keeps it to one entry. The retain keeps it alive if a callback removes it
            // before its turn.
            if (mode_matches(m, mode) && source->signalled.load() &&
                std::find(ready.begin(), ready.end(), source) == ready.end()) {
                retain_object(source);
                ready.push_back(source);
            }
        }
        // Cleared under the same lock as the scan, so a wake-up that comes later sets it again and
        // is seen before the next wait.
        loop->woken = false;
    }
    for (auto& block : blocks) block();
    *did_block = !blocks.empty();
    // Lower order runs first; the stable sort leaves sources of equal order in the order they were
    // added.
    std::stable_sort(ready.begin(), ready.end(),
                     [](RunLoopSource* a, RunLoopSource* b) { return a->order < b->order; });
    bool handled = false;
    for (auto* source : ready) {
        // The signal is cleared before performing, so one raised during the callback survives for
        // the next pass. The exchange also lets just one loop take a signal when several hold the
        // source. Validity is checked again because an earlier callback may have invalidated it.
        if (source->signalled.exchange(false) && source->valid.load() && source->perform) {
            source->perform();
            handled = true;
        }
        release_object(source);
    }
    sys::objc_autoreleasePoolPop(pool);
    return handled;
}

// Takes the loop's mutex itself, so it must not be called with that mutex held.
bool has_sources(RunLoop* loop, const std::u16string& mode) {
    std::lock_guard lock(loop->mutex);
    for (auto& [m, source] : loop->sources) {
        if (mode_matches(m, mode) && source->valid.load()) return true;
    }
    return !loop->blocks.empty();
}

// Requires the loop's mutex, held by the caller from this check into the wait so that no wake-up
// falls between them.
bool has_pending(RunLoop* loop, const std::u16string& mode) {
    if (loop->woken || loop->stop || !loop->blocks.empty()) return true;
    for (auto& [m, source] : loop->sources) {
        if (mode_matches(m, mode) && source->signalled.load()) return true;
    }
    return false;
}

}  // namespace

void RunLoopSource::drop_contents() {
    perform = nullptr;
}

RunLoop* current_run_loop() {
    pid_t tid = thread_id();
    return loop_for(tid, tid == ::getpid());
}

// Any number of requests share one posted pass until it starts. The flag is cleared before the
// work runs, so work arriving during the pass can post another. Passes repeat until one finds
// neither a source nor a block: a block that queues a second block takes three passes, the last
// one empty.
void service_main_loop(RunLoop* loop) {
    if (!loop->is_main || loop->service_posted.exchange(true)) return;
    sys::host::post_to_main([loop] {
        loop->service_posted.store(false);
        bool did_block = true;
        while (run_pass(loop, kDefault, &did_block) || did_block) {
        }
    });
}

RunLoop* main_run_loop() { return loop_for(::getpid(), true); }

// The flag is set before the list of loops is read; CFRunLoopAddSource does the reverse, so one of
// the two sees the other. The list is copied so that the source's and a loop's mutex are not held
// together, which leaves no lock order to break.
void signal_source(RunLoopSource* source) {
    source->signalled.store(true);
    std::vector<RunLoop*> loops;
    {
        std::lock_guard lock(source->loops_mutex);
        loops = source->loops;
    }
    for (auto* loop : loops) {
        {
            std::lock_guard lock(loop->mutex);
            loop->woken = true;
            loop->cv.notify_all();
        }
        service_main_loop(loop);
    }
}

bool source_on_current_loop(RunLoopSource* source) {
    RunLoop* loop = current_run_loop();
    std::lock_guard lock(source->loops_mutex);
    return std::find(source->loops.begin(), source->loops.end(), loop) != source->loops.end();
}

void post_main_block(std::function<void()> block) {
    sys::host::post_to_main([block = std::move(block)] {
        sys::AutoreleasePool pool;
        block();
    });
}

}  // namespace sim

namespace sys {

const CFStringRef kCFRunLoopDefaultMode = sim::constant_string("kCFRunLoopDefaultMode");
const CFStringRef kCFRunLoopCommonModes = sim::constant_string("kCFRunLoopCommonModes");

CFRunLoopRef CFRunLoopGetCurrent() { return sim::ref<CFRunLoopRef>(sim::current_run_loop()); }
CFRunLoopRef CFRunLoopGetMain() { return sim::ref<CFRunLoopRef>(sim::main_run_loop()); }

// Keeps one retained entry per pair of mode and source, and one back link per loop however many
// modes are used. Adding the same pair again changes nothing.
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    auto* loop = sim::as<sim::RunLoop>(rl);
    auto* src = sim::as<sim::RunLoopSource>(source);
    if (!loop || !src || !sim::as<sim::String>(mode)) return;
    std::u16string m = sim::string_units(mode);
    {
        std::lock_guard lock(loop->mutex);
        for (auto& [existing_mode, existing] : loop->sources) {
            if (existing == src && existing_mode == m) return;
        }
        sim::retain_object(src);
        loop->sources.emplace_back(m, src);
        loop->woken = true;
        loop->cv.notify_all();
    }
    {
        std::lock_guard lock(src->loops_mutex);
        if (std::find(src->loops.begin(), src->loops.end(), loop) == src->loops.end()) src->loops.push_back(loop);
    }
    // A signal sent before the source had this loop in its list posted no pass for it, so the main
    // loop is serviced here.
    if (src->signalled.load()) sim::service_main_loop(loop);
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    auto* loop = sim::as<sim::RunLoop>(rl);
    auto* src = sim::as<sim::RunLoopSource>(source);
    if (!loop || !src) return;
    std::u16string m = sim::string_units(mode);
    bool still_there = false;
    sim::RunLoopSource* removed = nullptr;
    {
        std::lock_guard lock(loop->mutex);
        for (auto it = loop->sources.begin(); it != loop->sources.end();) {
            if (it->second == src && it->first == m) {
                removed = src;
                it = loop->sources.erase(it);
            } else {
                if (it->second == src) still_there = true;
                ++it;
            }
        }
    }
    // The back link goes only when no other mode still holds the source on this loop; otherwise
    // signals would stop reaching it.
    if (!still_there) {
        std::lock_guard lock(src->loops_mutex);
        src->loops.erase(std::remove(src->loops.begin(), src->loops.end(), loop), src->loops.end());
    }
    // Released last, outside the locks: this may be the final reference, and the source's own
    // mutex was used just above.
    if (removed) sim::release_object(removed);
}

// Compares the exact mode: a source added under the common mode is not found by asking for the
// default one.
bool CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    auto* loop = sim::as<sim::RunLoop>(rl);
    auto* src = sim::as<sim::RunLoopSource>(source);
    if (!loop || !src) return false;
    std::u16string m = sim::string_units(mode);
    std::lock_guard lock(loop->mutex);
    for (auto& [existing_mode, existing] : loop->sources) {
        if (existing == src && existing_mode == m) return true;
    }
    return false;
}

// Alternates passes and waits until a source is handled (if asked), a stop, no work left, or a
// time-out. Zero or negative seconds give a single pass. Two deadlines run side by side and the
// earlier one wins: for 2 seconds, 2 s of simulated time or 0.1 s of real time.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, bool return_after_source_handled) {
    sim::RunLoop* loop = sim::current_run_loop();
    const std::u16string m = sim::string_units(mode);
    if (seconds < 0) seconds = 0;
    const auto sim_deadline =
        host::MonotonicClock::now() + std::chrono::duration_cast<host::MonotonicClock::duration>(std::chrono::duration<double>(
                                    std::min(seconds, 1e9)));
    const auto real_deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::min(seconds * sim::kRealTimeScale, 1e8)));
    for (;;) {
        bool did_block = false;
        bool handled = sim::run_pass(loop, m, &did_block);
        if (handled && return_after_source_handled) return kCFRunLoopRunHandledSource;
        {
            std::lock_guard lock(loop->mutex);
            // The flag is used up here, so one stop ends one run. A stop sent before the run began
            // ends it after its first pass.
            if (loop->stop) {
                loop->stop = false;
                return kCFRunLoopRunStopped;
            }
        }
        // Only loops of other threads finish for lack of sources; the main loop waits on, since
        // work can still be posted to it.
        if (!loop->is_main && !sim::has_sources(loop, m)) return kCFRunLoopRunFinished;
        if (seconds == 0) return handled ? kCFRunLoopRunHandledSource : kCFRunLoopRunTimedOut;
        if (host::MonotonicClock::now() >= sim_deadline || std::chrono::steady_clock::now() >= real_deadline) {
            return kCFRunLoopRunTimedOut;
        }
        std::unique_lock lock(loop->mutex);
        if (!sim::has_pending(loop, m)) {
            // The installed clock's wait: the real one sleeps until a wake-up
            // or the slice's end; the simulated one polls, so that an advance
            // is never missed.
            const auto real_left = std::chrono::duration_cast<host::MonotonicClock::duration>(
                real_deadline - std::chrono::steady_clock::now());
            // The real time left is laid onto the installed clock's timeline, so a single deadline
            // covers both limits.
            host::wait_slice(lock, loop->cv, std::min(sim_deadline, host::MonotonicClock::now() + real_left));
        }
    }
}

void CFRunLoopRun() {
    for (;;) {
        // A time-out just starts another round, so only a stop or an emptied loop ends this call.
        auto result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
        if (result == kCFRunLoopRunStopped || result == kCFRunLoopRunFinished) return;
    }
}

void CFRunLoopStop(CFRunLoopRef rl) {
    auto* loop = sim::as<sim::RunLoop>(rl);
    if (!loop) return;
    std::lock_guard lock(loop->mutex);
    // The stop flag alone counts as pending work, so `woken` need not be set.
    loop->stop = true;
    loop->cv.notify_all();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
    auto* loop = sim::as<sim::RunLoop>(rl);
    if (!loop) return;
    std::lock_guard lock(loop->mutex);
    loop->woken = true;
    loop->cv.notify_all();
}

// Does not notify the condition variable: a thread asleep in its own loop takes the block when
// next awake, for instance after CFRunLoopWakeUp. The main loop gets a posted pass instead.
void CFRunLoopPerformBlock(CFRunLoopRef rl, CFTypeRef mode, std::function<void()> block) {
    auto* loop = sim::as<sim::RunLoop>(rl);
    if (!loop || !block) return;
    {
        std::lock_guard lock(loop->mutex);
        loop->blocks.push_back(sim::RunLoop::Block{sim::string_units(mode), std::move(block)});
    }
    sim::service_main_loop(loop);
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex order, CFRunLoopSourceContext* context) {
    if (!context || !context->perform) return nullptr;
    // Copied out, so the context struct may go after this call. `info` is kept as a bare pointer
    // and must outlive the source's last callback.
    auto perform = context->perform;
    void* info = context->info;
    return sim::ref<CFRunLoopSourceRef>(new sim::RunLoopSource(order, [perform, info] { perform(info); }));
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
    if (auto* src = sim::as<sim::RunLoopSource>(source)) sim::signal_source(src);
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    auto* src = sim::as<sim::RunLoopSource>(source);
    if (!src) return;
    // Set before the source is unlinked, so a pass that has already collected it skips its
    // callback.
    src->valid.store(false);
    std::vector<sim::RunLoop*> loops;
    {
        std::lock_guard lock(src->loops_mutex);
        loops.swap(src->loops);
    }
    for (auto* loop : loops) {
        int removed = 0;
        {
            std::lock_guard lock(loop->mutex);
            for (auto it = loop->sources.begin(); it != loop->sources.end();) {
                if (it->second == src) {
                    ++removed;
                    it = loop->sources.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // One release per removed entry, matching the retain made per mode: a source added under
        // two modes is released twice.
        for (int i = 0; i < removed; ++i) sim::release_object(src);
    }
}

bool CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
    auto* src = sim::as<sim::RunLoopSource>(source);
    return src && src->valid.load();
}

// ---- autorelease pools ----

void* objc_autoreleasePoolPush() {
    // The token is the pool's depth counted from 1, so null never names a pool. The first push on
    // a new thread records mark 0 and returns 1.
    sim::autoreleased().marks.push_back(sim::autoreleased().objects.size());
    return reinterpret_cast<void*>(sim::autoreleased().marks.size());
}

void objc_autoreleasePoolPop(void* pool) {
    auto depth = reinterpret_cast<size_t>(pool);
    // A token deeper than the present stack, such as that of an inner pool already closed by its
    // outer one, is ignored.
    if (depth == 0 || depth > sim::autoreleased().marks.size()) return;
    size_t mark = sim::autoreleased().marks[depth - 1];
    // Popping an outer pool also closes those inside it. With marks 0, 2 and 5, token 2 leaves
    // only mark 0 and releases every object from index 2 up.
    sim::autoreleased().marks.resize(depth - 1);
    sim::release_from(mark);
}

}  // namespace sys

namespace sim {

// Takes over the caller's reference without retaining. With no pool open, the object stays until
// its thread ends.
const void* autorelease(const void* ref) {
    if (ref) autoreleased().objects.push_back(ref);
    return ref;
}

}  // namespace sim
