#pragma once
// Run loops and their sources, shared by the areas that deliver callbacks on
// a run loop (event taps, accessibility observers, the main queue).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "object.hpp"

namespace sim {

struct RunLoop;

struct RunLoopSource : Object {
    static constexpr Kind kKind = Kind::RunLoopSource;
    RunLoopSource(sys::CFIndex o, std::function<void()> p) : Object(kKind), order(o), perform(std::move(p)) {}
    void drop_contents() override;

    sys::CFIndex order;
    std::function<void()> perform;
    std::atomic<bool> signalled{false};
    std::atomic<bool> valid{true};
    std::mutex loops_mutex;
    std::vector<RunLoop*> loops;  // loops it was added to
};

struct RunLoop : Object {
    static constexpr Kind kKind = Kind::RunLoop;
    RunLoop() : Object(kKind) {}

    struct Block {
        std::u16string mode;
        std::function<void()> run;
    };

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::u16string, RunLoopSource*>> sources;  // retained
    std::deque<Block> blocks;
    bool stop = false;
    bool woken = false;
    bool is_main = false;
    std::atomic<bool> service_posted{false};  // a pass waits on the main queue
};

// Marks the source ready and wakes the loops that hold it.
void signal_source(RunLoopSource* source);
RunLoop* current_run_loop();
RunLoop* main_run_loop();
// True when `source` is in the calling thread's run loop.
bool source_on_current_loop(RunLoopSource* source);
// Posts to the program's main queue, inside an autorelease pool.
void post_main_block(std::function<void()> block);
// Has the main queue run the main run loop's pending work (sources signalled
// on it, blocks performed on it); nothing for other loops.
void service_main_loop(RunLoop* loop);

}  // namespace sim
