#include "base/thread_coop.h"

#include "base/Assert.h"
#include "base/Timer.h"

#include <chrono>
#include <exception>

namespace {

constexpr size_t kQueues = 8;

// Workers: their number within the pool, and 0 plus one per task they are
// running. Other threads: -1, lowered further by prioritize().
thread_local int threadIndex = -1;
thread_local int nested = -1;

} // namespace

void thread_coop::task_type::operator()() noexcept
{
    std::exception_ptr error;
    {
        // Released before the promise is fulfilled: the waiter may free what
        // the captures refer to as soon as its future is ready.
        std::function<void()> fn = std::exchange(fn_, nullptr);
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error)
        promise_.set_exception(std::move(error));
    else
        promise_.set_value();
}

thread_coop::thread_coop(Timer* idle) : taskq(kQueues), active_(1), idle_(idle)
{
}

thread_coop::~thread_coop() = default;

void thread_coop::addThread(std::function<void()> fn)
{
    // Made here, where a failure can be reported: a worker that could not
    // make its own would end the process.
    task_type slot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++active_;
    }
    int index = (int)threads_.size();
    try {
        threads_.emplace_back(&thread_coop::threadMain, this, std::move(fn), index, std::move(slot));
    } catch (...) {
        // No thread started: the pool stays as it was, so shutdown() still
        // joins the workers that did start.
        std::lock_guard<std::mutex> lock(mutex_);
        --active_;
        throw;
    }
}

void thread_coop::threadMain(std::function<void()> fn, int index, task_type slot)
{
    threadIndex = index;
    nested = 0;
    fn();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--active_ <= 0)
            wakeAllLocked();
    }
    serve(slot, -1);
}

void thread_coop::wakeAllLocked()
{
    for (queue_type& q : taskq)
        q.cv.notify_all();
}

void thread_coop::enqueue(task_type&& task)
{
    ALWAYS_ASSERT(nested < (int)taskq.size());
    int depth = nested;
    size_t q = depth >= 0 ? (size_t)depth : (size_t)(-depth - 1);
    std::lock_guard<std::mutex> lock(mutex_);
    // The nearest waiter at this depth or shallower can take the task; one is
    // enough. Signalled under the lock: once it is released the pool may be
    // gone (the task may finish and its owner shut down at once).
    for (size_t i = q + 1; i-- > 0;) {
        if (taskq[i].waiters != 0) {
            taskq[i].cv.notify_one();
            break;
        }
    }
    taskq[q].tasks.push_back(std::move(task));
}

bool thread_coop::dequeue(task_type& task, int32_t timeoutMs)
{
    ALWAYS_ASSERT(nested >= 0);
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (size_t i = taskq.size(); i-- > (size_t)nested;) {
            std::deque<task_type>& tasks = taskq[i].tasks;
            if (!tasks.empty()) {
                task = std::move(tasks.front());
                tasks.pop_front();
                return true;
            }
        }
        if ((timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) || active_ < 1)
            return false;

        queue_type& q = taskq[nested];
        ++q.waiters;
        {
            TimerScope idle(idle_);
            if (timeoutMs < 0)
                q.cv.wait_for(lock, std::chrono::seconds(3600));
            else
                q.cv.wait_until(lock, deadline);
        }
        --q.waiters;
    }
}

void thread_coop::run(int32_t timeoutMs)
{
    if (nested < 0) {
        std::this_thread::yield();
        return;
    }
    task_type task;
    serve(task, timeoutMs);
}

void thread_coop::serve(task_type& task, int32_t timeoutMs)
{
    while (dequeue(task, timeoutMs)) {
        ++nested;
        task();
        --nested;
    }
}

bool thread_coop::takeUnlessIdle(task_type& task)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = taskq.size(); i-- > (size_t)nested;) {
        std::deque<task_type>& tasks = taskq[i].tasks;
        if (tasks.empty())
            continue;
        // Waiters at depth i or shallower may take this task.
        int32_t able = 0;
        for (size_t j = 0; j <= i; ++j)
            able += taskq[j].waiters;
        if (able != 0)
            return false;
        task = std::move(tasks.front());
        tasks.pop_front();
        return true;
    }
    return false;
}

void thread_coop::waitSparingIdle(std::future<void>& done)
{
    if (nested >= 0) {
        // Either a task is taken here, or the one done waits for is running
        // or will be taken by a waiting worker, so blocking cannot hang.
        task_type task;
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready && takeUnlessIdle(task)) {
            ++nested;
            task();
            --nested;
        }
    }
    done.get();
}

void thread_coop::prioritize()
{
    ALWAYS_ASSERT(nested < 0);
    --nested;
}

int thread_coop::index()
{
    return threadIndex;
}

void thread_coop::shutdown()
{
    std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--active_ <= 0)
            wakeAllLocked();
    }
    for (std::thread& t : threads_)
        t.join();
}

void waitFutures(thread_coop* pool, std::vector<std::future<void>>& futures)
{
    for (std::future<void>& f : futures) {
        if (pool)
            pool->run(0);
        f.wait();
    }
    for (std::future<void>& f : futures)
        f.get();
}
