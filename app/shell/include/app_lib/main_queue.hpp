#pragma once
// The main dispatch queue as the shell's code sees it: one first-in
// first-out queue whose tasks run on the main thread.

#include <functional>

namespace app_lib {

class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Appends `task`; callable from any thread, the main thread included.
    virtual void post(std::function<void()> task) = 0;
    virtual bool is_main_thread() const = 0;
};

}  // namespace app_lib
