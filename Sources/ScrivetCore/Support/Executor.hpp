#pragma once
// The shared pool of worker threads that every task, task group and serial queue runs on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace scrivet {

// An elastic pool of named worker threads. A thread is started only when work is queued and no
// idle thread can take it, up to `maxThreads`; beyond that, work waits in the queue. A thread idle
// for `idleTimeout` retires. Work is blocking code (waits on tokens, network, files), so the cap is
// generous; what matters is that it is bounded.
//
// Submitted work is a Job. A job that has not started can be claimed by whoever waits for it: it
// then runs inline on the waiting thread (runIfNotStarted), and the worker that later finds it in
// the queue skips it. Waiting through a job handle therefore never deadlocks on a saturated pool.
//
// A waiter that needs a job to run beside it instead (a stream's consumer waiting for its producer:
// run inline, the producer would only return once it had produced everything, or never) expedites
// it: when every thread is busy, the pool starts one more thread past its cap for that job alone.
// Consumers that hold every thread therefore still get their producers. Each thread past the cap
// stands for a waiter blocked on it, and the first thread to come back while the pool is over its
// cap retires.
//
// Thread safety: every member may be called from any thread, worker threads included. The
// destructor runs what is still queued and joins the threads; it must not run on a worker of its
// own pool.
class Executor {
    struct State;

public:
    struct Options {
        std::size_t maxThreads = defaultMaxThreads();
        std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
        std::string threadName = "scrivet-worker"; // at most 15 bytes reach the system
    };

    class Job {
    public:
        explicit Job(std::function<void()> work) : work_(std::move(work)) {}
        // Runs the work here when no thread has taken it yet; true when it ran here.
        bool runIfNotStarted();
        bool isTaken() const;

    private:
        friend class Executor;
        bool claim();
        void run();
        std::function<void()> work_;
        std::atomic<bool> taken_{false};
        std::weak_ptr<State> pool_; // the pool it was submitted to, while the pool exists
    };

    Executor();
    explicit Executor(Options options);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // The process-wide pool. Never destroyed, so work still queued at exit does not race static
    // destruction.
    static Executor& shared();
    static std::size_t defaultMaxThreads();

    // Queues `work`; what it throws is logged. The handle may be dropped.
    std::shared_ptr<Job> submit(std::function<void()> work);
    // Makes sure a thread starts `job` now unless one has taken it: when no idle thread will and
    // the pool is at its cap, a thread is started past the cap for this job alone. For a waiter
    // that needs the job to run beside it. Does nothing once the pool is being destroyed (its
    // destructor runs the job).
    static void expedite(const std::shared_ptr<Job>& job);

    // Threads alive now, the most that were ever alive at once, and the cap (which expedited jobs
    // may pass for a while).
    std::size_t threadCount() const;
    // Threads waiting for work now.
    std::size_t idleThreadCount() const;
    std::size_t peakThreadCount() const;
    std::size_t maxThreads() const;
    // Asks the threads that are idle now to retire at once (tests, memory pressure).
    void retireIdleThreads();
    // True on a worker thread of this pool.
    bool isWorkerThread() const;

    // Waits on `changed` (with `lock` held) until `finished()` holds. Meanwhile a job that
    // `untaken()` names (one no worker has taken yet, or null) runs here, without the lock, so a
    // saturated pool cannot hold the waiter up. Both functions are called with the lock held.
    template <class Finished, class Untaken>
    static void waitRunningUntaken(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                                   Finished finished, Untaken untaken) {
        for (;;) {
            if (finished()) return;
            if (std::shared_ptr<Job> job = untaken()) {
                lock.unlock();
                job->runIfNotStarted();
                lock.lock();
                continue;
            }
            changed.wait(lock, [&] { return finished() || untaken() != nullptr; });
        }
    }

private:
    // With the lock held: starts a worker that runs `first` (when given) before taking queued work.
    void startThreadLocked(std::shared_ptr<Job> first);
    void workerLoop(std::shared_ptr<Job> first);
    std::shared_ptr<State> state_;
};

} // namespace scrivet
