#pragma once
// The main dispatch queue of the running program: tasks run on the Qt event
// loop's thread, one at a time, in the order they were posted.

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "macos_sys/host/main_queue.hpp"

namespace app_lib {

class QtMainQueue final : public QObject, public sys::host::MainQueue {
public:
    // The constructing thread is the main thread. Tasks posted before
    // start() wait for it; it is called once the application object exists.
    QtMainQueue();
    void start();
    void post(std::function<void()> task) override;
    bool is_main_thread() const override;

protected:
    bool event(QEvent* event) override;

private:
    std::thread::id main_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool started_ = false;
};

}  // namespace app_lib
