#include "base/thread_coop.h"

#include "base/Exception.h"
#include "base/Timer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool isReady(std::future<void>& f)
{
    return f.wait_for(0s) == std::future_status::ready;
}

// The order in which tasks ran.
class Trace {
public:
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(s);
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// A worker that serves tasks only once the test opens the gate, so the test
// can fill the queues first.
class GatedWorker {
public:
    explicit GatedWorker(thread_coop& pool)
    {
        pool.addThread([f = gate_.get_future().share()] { f.wait(); });
    }
    void open() { gate_.set_value(); }

private:
    std::promise<void> gate_;
};

struct Submission {
    int prioritized;  // prioritize() calls of the submitting thread
    std::string label;
};

struct OrderCase {
    const char* what;
    std::vector<Submission> submissions;
    std::vector<std::string> expected;
};

TEST(ThreadCoop, WorkerTakesDeepestQueueFirstAndOldestWithinOne)
{
    const OrderCase cases[] = {
        {"one queue is FIFO", {{0, "a0"}, {0, "a1"}, {0, "a2"}}, {"a0", "a1", "a2"}},
        {"prioritized thread before main", {{0, "main0"}, {1, "out0"}, {0, "main1"}, {1, "out1"}},
         {"out0", "out1", "main0", "main1"}},
        {"every depth",
         {{0, "a0"}, {2, "c0"}, {0, "a1"}, {1, "b0"}, {2, "c1"}, {7, "h0"}},
         {"h0", "c0", "c1", "b0", "a0", "a1"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        Trace trace;
        thread_coop pool;
        GatedWorker worker(pool);
        std::vector<std::future<void>> done;
        for (const Submission& s : c.submissions) {
            // A fresh thread each time: prioritize() cannot be undone.
            std::thread([&] {
                for (int i = 0; i < s.prioritized; i++)
                    thread_coop::prioritize();
                done.push_back(pool.submit([&trace, label = s.label] { trace.add(label); }));
            }).join();
        }
        worker.open();
        for (auto& f : done)
            f.get();
        pool.shutdown();
        EXPECT_EQ(trace.events(), c.expected);
    }
}

TEST(ThreadCoop, DeeperTaskWakesAWorkerWaitingAtAShallowerDepth)
{
    // The idle worker waits at depth 0 while the tasks go to queue 1; a wake
    // aimed only at queue 1 would leave the worker asleep and hang this test.
    thread_coop pool;
    pool.addThread([] {});
    int ran = 0;
    std::thread([&] {
        thread_coop::prioritize();
        for (int i = 0; i < 200; i++) {
            pool.submit([&] { ran++; }).get();
        }
    }).join();
    pool.shutdown();
    EXPECT_EQ(ran, 200);
}

TEST(ThreadCoop, WaitingWorkerRunsOnlyTasksAtItsDepthOrDeeper)
{
    // One worker, so every wait below is served by the waiting thread itself.
    Trace trace;
    thread_coop pool;
    GatedWorker worker(pool);
    auto outer = pool.submit([&] {
        trace.add("outer+");
        auto inner = pool.submit([&] {
            trace.add("inner+");
            auto deepest = pool.submit([&] { trace.add("deepest"); });
            pool.wait(deepest);
            trace.add("inner-");
        });
        auto sibling = pool.submit([&] { trace.add("sibling"); });
        pool.wait(inner);
        pool.wait(sibling);
        trace.add("outer-");
    });
    auto later = pool.submit([&] { trace.add("later"); });
    worker.open();
    outer.get();
    later.get();
    pool.shutdown();
    // The inner wait (depth 2) leaves the sibling (depth 1) and later (depth 0)
    // alone; the outer wait (depth 1) takes the sibling but not later.
    const std::vector<std::string> expected = {"outer+", "inner+", "deepest", "inner-",
                                               "sibling", "outer-", "later"};
    EXPECT_EQ(trace.events(), expected);
}

// Sums the leaf numbers of a tree of tasks, each waiting for its children.
long forkJoin(thread_coop& pool, int depth, long first)
{
    constexpr int kFanOut = 3;
    if (depth == 0)
        return first;
    long span = 1;
    for (int i = 1; i < depth; i++)
        span *= kFanOut;
    long sums[kFanOut] = {};
    std::future<void> done[kFanOut];
    for (int i = 0; i < kFanOut; i++)
        done[i] = pool.submit([&, i] { sums[i] = forkJoin(pool, depth - 1, first + i * span); });
    long total = 0;
    for (int i = 0; i < kFanOut; i++) {
        pool.wait(done[i]);
        total += sums[i];
    }
    return total;
}

TEST(ThreadCoop, NestedWaitsGiveTheSameResultWithOneAndEightWorkers)
{
    // Tasks that submit run at depths 1 to 7: the deepest the eight queues allow.
    constexpr int kDepth = 7;
    constexpr long kLeaves = 2187;  // 3^7
    for (int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        for (int round = 0; round < 5; round++) {
            thread_coop pool;
            for (int i = 0; i < workers; i++)
                pool.addThread([] {});
            long result = -1;
            auto root = pool.submit([&] { result = forkJoin(pool, kDepth, 0); });
            root.get();
            pool.shutdown();
            EXPECT_EQ(result, kLeaves * (kLeaves - 1) / 2);
        }
    }
}

TEST(ThreadCoop, TaskExceptionReachesTheWaiterAndTheWorkerGoesOn)
{
    thread_coop pool;
    pool.addThread([] {});

    auto direct = pool.submit([] { throw RuntimeError("direct failure"); });
    // Waited for inside another task: the waiter's own future carries it on.
    auto nested = pool.submit([&] {
        auto inner = pool.submit([] { throw RuntimeError("nested failure"); });
        pool.wait(inner);
    });
    auto empty = pool.submit(std::function<void()>());
    int after = 0;
    auto next = pool.submit([&] { after = 1; });

    const std::pair<std::future<void>*, const char*> failing[] = {
        {&direct, "direct failure"}, {&nested, "nested failure"}};
    for (auto [future, text] : failing) {
        try {
            future->get();
            ADD_FAILURE() << "no exception for " << text;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    EXPECT_THROW(empty.get(), std::bad_function_call);
    next.get();
    EXPECT_EQ(after, 1);
    pool.shutdown();
}

TEST(ThreadCoop, TaskCapturesAreReleasedWhenItsFutureIsReady)
{
    thread_coop pool;
    pool.addThread([] {});
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    auto done = pool.submit([t = std::move(token)] {});
    done.get();
    EXPECT_TRUE(watch.expired());
    pool.shutdown();
}

TEST(ThreadCoop, QueuedTaskBreaksItsPromiseWhenThePoolIsDestroyed)
{
    std::future<void> done;
    {
        thread_coop pool;  // no workers: nothing ever runs the task
        done = pool.submit([] { ADD_FAILURE() << "task ran"; });
        pool.shutdown();
    }
    try {
        done.get();
        ADD_FAILURE() << "no exception";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

TEST(ThreadCoop, RunOnANonWorkerThreadReturnsWithoutRunningTasks)
{
    thread_coop pool;
    auto done = pool.submit([] {});
    for (int32_t timeout : {0, 100, -1}) {
        pool.run(timeout);
        EXPECT_FALSE(isReady(done)) << timeout;
    }
    pool.shutdown();
}

TEST(ThreadCoop, ShutdownLetsWorkersDrainEveryQueuedTask)
{
    constexpr int kTasks = 2000;
    std::atomic<int> ran{0};
    std::vector<std::future<void>> done;
    thread_coop pool;
    for (int i = 0; i < 4; i++)
        pool.addThread([] {});
    for (int i = 0; i < kTasks; i++)
        done.push_back(pool.submit([&] { ran++; }));
    pool.shutdown();
    EXPECT_EQ(ran.load(), kTasks);
    for (auto& f : done)
        EXPECT_TRUE(isReady(f));
}

TEST(ThreadCoop, IndexNumbersWorkersInStartOrder)
{
    constexpr int kWorkers = 4;
    std::vector<int> seen(kWorkers, -2);
    std::atomic<int> badInTask{0};
    thread_coop pool;
    for (int i = 0; i < kWorkers; i++)
        pool.addThread([&seen, i] { seen[i] = thread_coop::index(); });
    std::vector<std::future<void>> done;
    for (int i = 0; i < 100; i++) {
        done.push_back(pool.submit([&] {
            int index = thread_coop::index();
            if (index < 0 || index >= kWorkers)
                badInTask++;
        }));
    }
    for (auto& f : done)
        f.get();
    pool.shutdown();
    EXPECT_EQ(thread_coop::index(), -1);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(badInTask.load(), 0);
}

TEST(ThreadCoop, IdleTimerIsChargedOnlyWhenAWorkerWaits)
{
    Timer idle;
    uint32_t afterRun0 = 99, afterWait = 0;
    thread_coop pool(&idle);
    pool.addThread([&] {
        pool.run(0);
        afterRun0 = idle.timedCalls.load();
        pool.run(1);  // nothing will come: waits out the 1 ms
        afterWait = idle.timedCalls.load();
    });
    pool.shutdown();
    EXPECT_EQ(afterRun0, 0u);
    EXPECT_GE(afterWait, 1u);
    EXPECT_EQ(idle.untimedCalls.load(), 0u);
}

TEST(ThreadCoop, WaitSparingIdleRunsQueuedTasksOnlyWhenNoWorkerIsIdle)
{
    struct Case {
        const char* what;
        int workers;
        bool waiterRunsTasks;
    } cases[] = {
        // Nobody else could run it: the waiter must, or it would hang.
        {"no other worker", 1, true},
        // The idle worker takes it, and the waiter only blocks.
        {"an idle worker", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        thread_coop pool;
        std::promise<void> othersStarted;
        auto started = othersStarted.get_future();
        if (c.workers == 1)
            othersStarted.set_value();
        else
            pool.addThread([&] { othersStarted.set_value(); });
        std::vector<int> ranOn;
        std::mutex m;
        auto record = [&] {
            std::lock_guard<std::mutex> lock(m);
            ranOn.push_back(thread_coop::index());
        };
        int waiter = -2;
        pool.addThread([&] {
            waiter = thread_coop::index();
            started.wait();
            // Long enough for the other worker to be asleep in its queue,
            // with room for a loaded machine.
            std::this_thread::sleep_for(1s);
            // One task: with two, an idle worker woken by the first is
            // rightly no longer idle when the waiter looks at the second.
            auto failing = pool.submit([&] {
                record();
                throw RuntimeError("task failed");
            });
            EXPECT_THROW(pool.waitSparingIdle(failing), RuntimeError);
        });
        pool.shutdown();
        ASSERT_EQ(ranOn.size(), 1u);
        for (int who : ranOn)
            EXPECT_EQ(who == waiter, c.waiterRunsTasks);
    }
}

void submitForever(thread_coop& pool)
{
    auto done = pool.submit([&pool] { submitForever(pool); });
    pool.wait(done);
}

TEST(ThreadCoopDeathTest, BrokenInvariantsEndTheProcessWithTheirText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            thread_coop pool;
            pool.addThread([] { thread_coop::prioritize(); });
            pool.shutdown();
        },
        "nested < 0");
    EXPECT_DEATH(
        {
            thread_coop pool;
            thread_coop::task_type task;
            (void)pool.dequeue(task, 0);
        },
        "nested >= 0");
    EXPECT_DEATH(
        {
            thread_coop pool;
            pool.addThread([] {});
            auto done = pool.submit([&pool] { submitForever(pool); });
            done.get();
        },
        "nested < \\(int\\)taskq\\.size\\(\\)");
}

// Leaves this process extra bytes of address space beyond what it maps now,
// so that only a few thread stacks fit; a hang ends by SIGALRM.
void limitAddressSpace(unsigned long long extra)
{
    unsigned long long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%llu", &pages) != 1)
            pages = 0;
        fclose(f);
    }
    const rlim_t limit = pages * (unsigned long long)sysconf(_SC_PAGESIZE) + extra;
    rlimit r{limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0)
        std::_Exit(3);
    alarm(60);
}

// Workers that cannot all start: the owner gets the error, the pool keeps
// the workers that did start, they serve tasks, and shutdown joins them (a
// pool destroyed with unjoined workers would end the process).
TEST(ThreadCoopDeathTest, AWorkerThatCannotStartLeavesThePoolUsable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            limitAddressSpace(256ull << 20);
            thread_coop pool;
            size_t started = 0;
            bool failed = false;
            try {
                for (; started < 4096; ++started)
                    pool.addThread([] {});
            } catch (const std::exception&) {
                failed = true;
            }
            int ran = 0;
            if (started > 0) {
                std::future<void> done = pool.submit([&ran] { ran = 1; });
                pool.wait(done);
            }
            pool.shutdown();
            std::_Exit(failed && pool.threadCount() == started && ran == (started > 0) ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            limitAddressSpace(256ull << 20);
            try {
                ScopedPool scoped(4096);
            } catch (const std::exception&) {
                std::_Exit(0);
            }
            std::_Exit(2);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
