#include "ScrivetCore/Support/Executor.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/FifoRing.hpp"
#include "ScrivetCore/Support/Sanitizers.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace scrivet {

// --- Job -------------------------------------------------------------------------------------------

bool Executor::Job::claim() { return !taken_.exchange(true, std::memory_order_acq_rel); }

bool Executor::Job::isTaken() const { return taken_.load(std::memory_order_acquire); }

void Executor::Job::run() {
    // The work's captures are released here, before whoever waits on its result is told.
    auto work = std::move(work_);
    work_ = nullptr;
    detail::runLoggingErrors("executor job", work);
}

bool Executor::Job::runIfNotStarted() {
    if (!claim()) return false;
    run();
    return true;
}

// --- Executor --------------------------------------------------------------------------------------

namespace {
thread_local const void* currentPool = nullptr;
} // namespace

struct Executor::State {
    Executor* owner = nullptr;
    Options options;
    mutable std::mutex mutex;
    std::condition_variable workAvailable;
    detail::FifoRing<std::shared_ptr<Job>> queue;
    std::map<std::thread::id, std::thread> threads;
    std::size_t idle = 0;
    std::size_t peak = 0;
    std::uint64_t retireGeneration = 0;
    bool stopping = false;

    // With the lock held: the calling worker leaves the pool and detaches, so that no thread ever
    // waits finished for a join (a forked child or the process's exit would count it as leaked). It
    // keeps its own reference to the state until its last unlock.
    void retireCurrentThread() {
        auto self = threads.find(std::this_thread::get_id());
        if (self == threads.end()) return;
        self->second.detach();
        threads.erase(self);
    }
};

std::size_t Executor::defaultMaxThreads() {
    // The work blocks on the network, files and tokens rather than computing, so the bound follows
    // what may wait at once (transfers, streams, timers' hand-offs), not the number of cores.
    return 64;
}

Executor::Executor() : Executor(Options{}) {}

Executor::Executor(Options options) : state_(std::make_shared<State>()) {
    state_->owner = this;
    state_->options = std::move(options);
    state_->options.maxThreads = std::max<std::size_t>(1, state_->options.maxThreads);
}

Executor::~Executor() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        for (auto& [id, thread] : state_->threads) threads.push_back(std::move(thread));
        state_->threads.clear();
    }
    state_->workAvailable.notify_all();
    for (auto& thread : threads) thread.join();
    // Work queued when no thread was left to take it runs here.
    state_->queue.forEach([](const std::shared_ptr<Job>& job) { job->runIfNotStarted(); });
}

namespace {
constexpr std::chrono::milliseconds sharedIdleTimeout{std::chrono::seconds(5)};
} // namespace

Executor& Executor::shared() {
    // Never destroyed: work may still run at exit. The app's work comes in bursts (a sign-in's sync,
    // a take): threads left over from one retire a few seconds after it instead of idling half a
    // minute with their stacks.
    static auto* pool = new Executor(Options{.idleTimeout = sharedIdleTimeout});
    return *pool;
}

namespace {
// Jobs come and go with every wake-up of a serial queue: their blocks (job and reference count in
// one) are kept for the next job instead of going back to the allocator, up to a few dozen. The
// first use lays in a few, so that a queue whose jobs overlap now and then finds one ready. Under
// AddressSanitizer a kept block is poisoned whole, so that a use of a job after its end is reported
// as it would be after a free; the kept blocks are listed outside them, where the leak checker
// still sees them.
class JobBlocks {
public:
    static constexpr std::size_t blockSize = 128;

    static void* take() {
        std::lock_guard lock(mutex());
        auto& kept = blocks();
        static const bool seeded = [&] {
            for (std::size_t i = 0; i < seed; ++i) push(kept, ::operator new(blockSize));
            return true;
        }();
        (void)seeded;
        if (kept.count == 0) return nullptr;
        void* block = kept.slots[--kept.count];
#if SCRIVET_ADDRESS_SANITIZER
        __asan_unpoison_memory_region(block, blockSize);
#endif
        return block;
    }
    // False when enough blocks are kept already: the caller frees this one.
    static bool keep(void* block) {
        std::lock_guard lock(mutex());
        auto& kept = blocks();
        if (kept.count == limit) return false;
        push(kept, block);
        return true;
    }

private:
    static constexpr std::size_t limit = 64;
    static constexpr std::size_t seed = 16;
    struct Kept {
        std::array<void*, limit> slots{};
        std::size_t count = 0;
    };
    // With the lock held.
    static void push(Kept& kept, void* block) {
#if SCRIVET_ADDRESS_SANITIZER
        __asan_poison_memory_region(block, blockSize);
#endif
        kept.slots[kept.count++] = block;
    }
    // Never destroyed: jobs may be released while the process exits.
    static std::mutex& mutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static Kept& blocks() {
        static Kept kept;
        return kept;
    }
};

template <class T>
struct JobAllocator {
    using value_type = T;
    JobAllocator() = default;
    template <class U>
    JobAllocator(const JobAllocator<U>&) {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (n == 1 && sizeof(T) <= blockSize)
            if (void* block = JobBlocks::take()) return static_cast<T*>(block);
        return static_cast<T*>(::operator new(n == 1 && sizeof(T) <= blockSize ? blockSize : n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) {
        if (n == 1 && sizeof(T) <= blockSize && JobBlocks::keep(p)) return;
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const JobAllocator<U>&) const { return true; }
    // Every kept block has this size, whatever the job's control block needs below it.
    static constexpr std::size_t blockSize = JobBlocks::blockSize;
};
} // namespace

std::shared_ptr<Executor::Job> Executor::submit(std::function<void()> work) {
    auto job = std::allocate_shared<Job>(JobAllocator<Job>(), std::move(work));
    job->pool_ = state_;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(job);
        if (!state_->stopping && state_->idle < state_->queue.size() &&
            state_->threads.size() < state_->options.maxThreads)
            startThreadLocked(nullptr);
    }
    state_->workAvailable.notify_one();
    return job;
}

void Executor::expedite(const std::shared_ptr<Job>& job) {
    if (!job || job->isTaken()) return;
    const auto state = job->pool_.lock();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    // Below the cap, submit() started a thread for every queued job that no idle thread takes.
    if (job->isTaken() || state->stopping || state->threads.size() < state->options.maxThreads ||
        state->idle >= state->queue.size())
        return;
    state->owner->startThreadLocked(job);
}

void Executor::startThreadLocked(std::shared_ptr<Job> first) {
    std::thread thread([this, first = std::move(first)]() mutable { workerLoop(std::move(first)); });
    const auto id = thread.get_id();
    state_->threads.emplace(id, std::move(thread));
    state_->peak = std::max(state_->peak, state_->threads.size());
}

void Executor::workerLoop(std::shared_ptr<Job> first) {
    currentPool = this;
    // A retired worker is detached: its own reference keeps the state (and the mutex it unlocks
    // last) alive whatever becomes of the executor.
    const auto state = state_;
    const std::string name = state->options.threadName.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    if (first) {
        first->runIfNotStarted();
        first.reset();
    }
    std::unique_lock lock(state->mutex);
    for (;;) {
        // Past the cap (a thread was lent to an expedited job): the first thread back leaves.
        if (!state->stopping && state->threads.size() > state->options.maxThreads) {
            state->retireCurrentThread();
            return;
        }
        if (state->queue.empty()) {
            if (state->stopping) return;
            ++state->idle;
            const auto generation = state->retireGeneration;
            const bool woke = state->workAvailable.wait_for(lock, state->options.idleTimeout, [&] {
                return !state->queue.empty() || state->stopping || state->retireGeneration != generation;
            });
            --state->idle;
            const bool retire = state->queue.empty() && (!woke || state->retireGeneration != generation);
            if (retire && !state->stopping) {
                state->retireCurrentThread();
                return;
            }
            continue;
        }
        auto job = state->queue.pop_front();
        lock.unlock();
        job->runIfNotStarted();
        job.reset();
        lock.lock();
    }
}

std::size_t Executor::threadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads.size();
}

std::size_t Executor::idleThreadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle;
}

std::size_t Executor::peakThreadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->peak;
}

std::size_t Executor::maxThreads() const { return state_->options.maxThreads; }

void Executor::retireIdleThreads() {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->retireGeneration;
    }
    state_->workAvailable.notify_all();
}

bool Executor::isWorkerThread() const { return currentPool == this; }

} // namespace scrivet
