/*
 * Runs tasks in queue order on a limited set of threads, which spawn starts as tasks come in. One
 * mutex guards the queue, the thread list and the ending flag; destruction refuses new tasks, lets
 * the queued ones finish and joins.
 */
#include "app_lib/task_pool.hpp"

#include <system_error>

#include "macos_sys/host/threads.hpp"

namespace app_lib {

TaskPool::TaskPool(std::string name, std::size_t threads) : name_(std::move(name)), size_(threads == 0 ? 1 : threads) {}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
}

bool TaskPool::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (ending_) return false;
    // Grows by one thread per task, idle threads or not: with a size of 4, the fifth task starts
    // none.
    if (threads_.size() < size_) {
        try {
            threads_.push_back(sys::host::spawn_thread(name_ + "-" + std::to_string(threads_.size() + 1),
                                                       [this] { loop(); }));
        } catch (const std::system_error&) {
            // The threads already running serve the task.
            if (threads_.empty()) return false;
        }
    }
    tasks_.push_back(std::move(task));
    ready_.notify_one();
    return true;
}

void TaskPool::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            // Waits on real time: the runtime has no deadline of its own.
            ready_.wait(lock, [&] { return ending_ || !tasks_.empty(); });
            // Empty after the wait means the pool is ending.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Run without the lock, so a task may itself call spawn.
        task();
    }
}

TaskPool& async_runtime() {
    // Never deleted, so process exit does not wait for its threads.
    static auto* pool = new TaskPool("korvel-async", 4);
    return *pool;
}

}  // namespace app_lib
