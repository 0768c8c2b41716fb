#include "app_lib/qt_main_queue.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace app_lib {
namespace {

const QEvent::Type kRunOne = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

QtMainQueue::QtMainQueue() : main_(std::this_thread::get_id()) {}

void QtMainQueue::start() {
    size_t waiting = 0;
    {
        std::lock_guard guard(mutex_);
        if (started_) return;
        started_ = true;
        waiting = tasks_.size();
    }
    for (size_t i = 0; i < waiting; ++i) QCoreApplication::postEvent(this, new QEvent(kRunOne));
}

void QtMainQueue::post(std::function<void()> task) {
    {
        std::lock_guard guard(mutex_);
        tasks_.push_back(std::move(task));
        if (!started_) return;
    }
    // One event per task: Qt delivers a receiver's posted events in the order
    // they were posted, and each runs the oldest task left.
    QCoreApplication::postEvent(this, new QEvent(kRunOne));
}

bool QtMainQueue::is_main_thread() const { return std::this_thread::get_id() == main_; }

bool QtMainQueue::event(QEvent* e) {
    if (e->type() != kRunOne) return QObject::event(e);
    std::function<void()> task;
    {
        std::lock_guard guard(mutex_);
        if (tasks_.empty()) return true;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();
    return true;
}

}  // namespace app_lib
