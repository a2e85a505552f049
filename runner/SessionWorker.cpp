#include "runner/SessionWorker.h"

namespace stratum {

TSessionWorker::TSessionWorker(std::function<void()> onIdle)
    : onIdle_(std::move(onIdle)), thread_([this] { Loop(); }) {}

TSessionWorker::~TSessionWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TSessionWorker::Submit(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

bool TSessionWorker::Idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !busy_ && queue_.empty();
}

bool TSessionWorker::IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

size_t TSessionWorker::DropQueued() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(queue_);
    }
    // Freed here, outside the lock, like every task.
    return dropped.size();
}

bool TSessionWorker::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idleCv_.wait_for(lock, limit, [this] { return !busy_ && queue_.empty(); });
}

void TSessionWorker::Loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stop requested and nothing left
            task = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        task();
        // A task and whatever it captured are destroyed before the lock is
        // taken again: freeing them may take other locks (a bus library's, for
        // one), and the bus thread waits for this lock in Submit.
        task = nullptr;
        bool idle;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
            idle = queue_.empty();
        }
        if (idle) {
            idleCv_.notify_all();
            if (onIdle_) onIdle_();
        }
    }
}

}  // namespace stratum
