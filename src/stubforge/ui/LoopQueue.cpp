#include "stubforge/ui/LoopQueue.h"

#include <QCoreApplication>
#include <QEvent>

#include <deque>
#include <mutex>

namespace stubforge::ui {

struct LoopQueue::Poster::Shared {
    std::mutex mutex;
    LoopQueue* queue = nullptr;  // guarded by mutex; null once the queue is gone
    std::deque<Block> waiting;   // guarded by mutex
};

void LoopQueue::Poster::operator()(Block block) const {
    std::unique_lock lock(shared_->mutex);
    if (shared_->queue == nullptr) {
        lock.unlock();
        return;  // `block` is freed here, outside the lock
    }
    shared_->waiting.push_back(std::move(block));
    // Under the lock: the queue cannot be deleted in between, and the event
    // is made before the lock that its reader takes first is let go.
    QCoreApplication::postEvent(shared_->queue, new QEvent(QEvent::User));
}

LoopQueue::LoopQueue(QObject* parent) : QObject(parent), shared_(std::make_shared<Poster::Shared>()) {
    shared_->queue = this;
}

LoopQueue::~LoopQueue() {
    std::deque<Block> dropped;
    std::lock_guard lock(shared_->mutex);
    shared_->queue = nullptr;
    dropped.swap(shared_->waiting);
}

bool LoopQueue::event(QEvent* event) {
    bool ours = false;
    Block next;
    {
        // Taken before the event is read: the event was made on the posting
        // thread under this lock.
        std::lock_guard lock(shared_->mutex);
        ours = event->type() == QEvent::User;
        if (ours && !shared_->waiting.empty()) {
            next = std::move(shared_->waiting.front());
            shared_->waiting.pop_front();
        }
    }
    if (!ours) {
        return QObject::event(event);
    }
    if (next) {
        next();
    }
    return true;
}

}  // namespace stubforge::ui
