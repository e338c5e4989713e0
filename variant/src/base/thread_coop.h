// The cooperative thread pool: a thread that waits for tasks runs queued tasks
// itself instead of blocking.
//
// Every task is queued at the nesting depth of the thread that submits it, and
// a waiting worker only takes tasks at its own depth or deeper, so nested
// waiting never recurses into unrelated shallower work. One FIFO queue per
// depth, eight in all; the deepest non-empty queue is served first.
//
// Exceptions: a task whose callable throws does not end the worker. The
// exception is stored in the task's promise and rethrown by get() on the
// submitter's future. A task destroyed without having run (still queued when
// the pool is destroyed) breaks its promise: get() throws std::future_error
// with std::future_errc::broken_promise.
//
// Use: the owner builds the pool, calls addThread per worker, submits tasks,
// waits for their futures, then calls shutdown before destroying the pool.
#pragma once

#include "base/ScratchStore.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

struct Timer;

class thread_coop {
public:
    // One queued task: a callable and the promise its submitter's future
    // watches. Movable only.
    class task_type {
    public:
        task_type() = default;
        template <class F>
            requires(!std::is_same_v<std::remove_cvref_t<F>, task_type>)
        explicit task_type(F&& fn) : fn_(std::forward<F>(fn))
        {
        }
        task_type(task_type&&) noexcept = default;
        task_type& operator=(task_type&&) noexcept = default;
        task_type(const task_type&) = delete;
        task_type& operator=(const task_type&) = delete;
        ~task_type() = default;

        // The future of this task's promise; call once, before enqueueing.
        std::future<void> get_future() { return promise_.get_future(); }

        // Runs the callable once and fulfils the promise with its outcome
        // (an empty callable gives std::bad_function_call). The callable and
        // its captures are destroyed before the future becomes ready.
        void operator()() noexcept;

    private:
        std::function<void()> fn_;
        std::promise<void> promise_;
    };

    // idle, when given, is charged with the time workers spend waiting.
    explicit thread_coop(Timer* idle = nullptr);
    // Tasks still queued break their promises. Ends the process when workers
    // were not joined by shutdown().
    ~thread_coop();
    thread_coop(const thread_coop&) = delete;
    thread_coop& operator=(const thread_coop&) = delete;

    // Starts worker number threads.size(): it runs fn, then serves tasks until
    // the pool winds down. fn must not throw. Owner only, before tasks flow.
    // When the thread cannot be started (std::system_error, std::bad_alloc)
    // the pool is left as before the call.
    void addThread(std::function<void()> fn);

    // Queues task at the caller's depth and wakes the nearest waiter at that
    // depth or shallower.
    void enqueue(task_type&& task);

    // Worker threads only. Moves the deepest queued task at the caller's depth
    // or deeper into task; waits up to timeoutMs for one (negative: until the
    // pool winds down). Returns whether task now holds a queued task.
    bool dequeue(task_type& task, int32_t timeoutMs);

    // On a worker: runs tasks until dequeue(timeoutMs) finds none. Timeout 0
    // runs what is queued now. On any other thread: yields once and returns.
    void run(int32_t timeoutMs);

    // Sends the calling non-worker thread's tasks one queue deeper, so workers
    // take them before those of unprioritised threads. Not for workers.
    static void prioritize();

    // The calling worker's number in start order; -1 outside workers.
    static int index();

    // Number of workers started by addThread.
    size_t threadCount() const { return threads_.size(); }

    // Large temporary blocks kept for the algorithms that run on this pool
    // (the merge buffer of the pool sort), so that repeated calls reuse them.
    ScratchStore& scratch() { return scratch_; }

    // Owner only, once, after collecting its futures: lets the workers drain
    // the queues and end, and joins them.
    void shutdown();

    // Builds a task from fn, queues it and returns its future.
    template <class F>
    std::future<void> submit(F&& fn)
    {
        task_type task(std::forward<F>(fn));
        std::future<void> done = task.get_future();
        enqueue(std::move(task));
        return done;
    }

    // Helps with the queued work a worker may take, then blocks on done and
    // rethrows the task's exception.
    void wait(std::future<void>& done)
    {
        run(0);
        done.get();
    }

    // Waits for done like wait, but on a worker takes queued tasks one at a
    // time and only while no idle worker could take them: a producer that
    // waits for one result then goes back to producing instead of doing
    // work that idle workers would do in parallel.
    void waitSparingIdle(std::future<void>& done);

private:
    // Moves the deepest task the caller may take into task, unless a worker
    // waiting at that depth or shallower could take it. Never waits.
    bool takeUnlessIdle(task_type& task);

    struct queue_type {
        std::deque<task_type> tasks;
        std::condition_variable cv;
        int32_t waiters = 0;
    };

    void threadMain(std::function<void()> fn, int index, task_type slot);
    // run's loop on a worker, with task as the slot tasks are moved into.
    void serve(task_type& task, int32_t timeoutMs);
    void wakeAllLocked();

    // First, so that it outlives whatever the queues still hold.
    ScratchStore scratch_;
    std::mutex mutex_;
    std::vector<queue_type> taskq;
    std::vector<std::thread> threads_;
    int32_t active_;
    Timer* idle_;
};

// A pool of n plain workers for one scope, shut down (its workers joined)
// when it goes, also while an exception unwinds.
struct ScopedPool {
    explicit ScopedPool(int n)
    {
        try {
            for (int i = 0; i < n; ++i)
                pool.addThread([] {});
        } catch (...) {
            // The destructor does not run for a half-built pool.
            pool.shutdown();
            throw;
        }
    }
    ~ScopedPool() { pool.shutdown(); }
    ScopedPool(const ScopedPool&) = delete;
    ScopedPool& operator=(const ScopedPool&) = delete;
    thread_coop pool;
};

// Waits for every future in order, letting the calling thread run queued
// tasks (pool->run(0)) before each wait, then takes the results in order and
// rethrows the first stored exception. So no task still runs on the caller's
// data when an exception reaches it. pool may be null.
void waitFutures(thread_coop* pool, std::vector<std::future<void>>& futures);

// Queues task(p) for p in [0, count) after the futures in done. The tasks use
// the caller's locals, so when queueing fails, those already queued are
// waited for before the error leaves.
template <class Task>
void submitParts(thread_coop* pool, size_t count, const Task& task, std::vector<std::future<void>>& done)
{
    try {
        for (size_t p = 0; p < count; ++p)
            done.push_back(pool->submit([&task, p] { task(p); }));
    } catch (...) {
        try {
            waitFutures(pool, done);
        } catch (...) {
        }
        throw;
    }
}

// Runs fn(i) for i < count as pool tasks and waits for all of them; the first
// failure is rethrown once every task has ended.
template <class Fn>
void runTasks(thread_coop* pool, size_t count, const Fn& fn)
{
    std::vector<std::future<void>> done;
    submitParts(pool, count, fn, done);
    waitFutures(pool, done);
}
