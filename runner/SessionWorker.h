// TSessionWorker: the one thread that touches the session. Calls that use the
// session are queued here and run one at a time in arrival order, so no session
// object is ever used by two threads at once while the bus thread keeps serving.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace stratum {

class TSessionWorker {
public:
    // onIdle runs on the worker thread each time the queue becomes empty.
    explicit TSessionWorker(std::function<void()> onIdle = {});
    ~TSessionWorker();  // finishes the queued work, then joins
    TSessionWorker(const TSessionWorker&) = delete;
    TSessionWorker& operator=(const TSessionWorker&) = delete;

    // Tasks must not own anything that has to be freed on another thread:
    // a task is destroyed on the worker, right after it ran.
    void Submit(std::function<void()> task);
    bool Idle() const;
    // Whether the caller is the worker thread itself.
    bool IsCurrent() const;
    std::thread::id ThreadId() const { return thread_.get_id(); }
    // Forgets the tasks not yet started; returns how many there were.
    size_t DropQueued();
    // Waits until the running task (if any) has finished and nothing is queued.
    bool WaitIdle(std::chrono::milliseconds limit);

private:
    void Loop();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable idleCv_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::function<void()> onIdle_;
    std::thread thread_;
};

}  // namespace stratum
