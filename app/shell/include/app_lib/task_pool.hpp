#pragma once
// The shell's asynchronous runtime: a few named threads that run tasks in the
// order they were given, so the main thread never waits for them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app_lib {

class TaskPool {
public:
    // `threads` threads named `name` followed by "-" and their number,
    // started on the first task.
    TaskPool(std::string name, std::size_t threads);
    // Runs the tasks already given, then joins the threads.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // False when the pool is ending or no thread could be started.
    bool spawn(std::function<void()> task);

private:
    void loop();

    std::string name_;
    std::size_t size_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool ending_ = false;
};

// The program's runtime; lives until the process ends.
TaskPool& async_runtime();

}  // namespace app_lib
