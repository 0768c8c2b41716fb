#pragma once
// Where a module's short-lived threads are started: by the module's own way
// unless a test installed a starter that takes the bodies itself.

#include <functional>
#include <mutex>
#include <utility>

namespace switcher::detail {

using ThreadBody = std::function<void()>;
using ThreadStarter = std::function<void(ThreadBody body)>;

class ThreadStarterSlot {
public:
    ThreadStarter exchange(ThreadStarter starter) {
        std::lock_guard lock(mutex_);
        return std::exchange(starter_, std::move(starter));
    }
    // Hands `body` to the installed starter, else to `otherwise`.
    void start(ThreadBody body, const ThreadStarter& otherwise) {
        ThreadStarter starter;
        {
            std::lock_guard lock(mutex_);
            starter = starter_;
        }
        if (starter) {
            starter(std::move(body));
        } else {
            otherwise(std::move(body));
        }
    }

private:
    std::mutex mutex_;
    ThreadStarter starter_;
};

}  // namespace switcher::detail
