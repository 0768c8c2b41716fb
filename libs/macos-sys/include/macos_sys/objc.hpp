#pragma once
// The main dispatch queue and autorelease pools.
//
// Blocks posted to the main queue run on the main thread, in order, whenever
// the main run loop runs (CFRunLoopRunInMode on the main thread) or the host
// drains it. The host that owns the main thread (the Qt shell, or a test)
// may install a waker that is told whenever work is posted.

#include <functional>

namespace sys {

using dispatch_queue_t = struct DispatchQueueOpaque*;
dispatch_queue_t dispatch_get_main_queue();
void dispatch_async(dispatch_queue_t queue, std::function<void()> block);

// True on the process's main thread.
bool is_main_thread();
// Called (on the posting thread) after each block is posted to the main queue.
void set_main_queue_waker(std::function<void()> waker);
// Runs every block posted to the main queue so far; main thread only.
// Returns the number of blocks run.
int drain_main_queue();

void* objc_autoreleasePoolPush();
void objc_autoreleasePoolPop(void* pool);

// Scoped autorelease pool: objects autoreleased inside it are released when
// it ends.
class AutoreleasePool {
public:
    AutoreleasePool() : pool_(objc_autoreleasePoolPush()) {}
    ~AutoreleasePool() { objc_autoreleasePoolPop(pool_); }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    void* pool_;
};

}  // namespace sys
