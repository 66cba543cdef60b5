#include "ScrivetCore/Support/TaskGroup.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace scrivet {

// --- TaskGroup -------------------------------------------------------------------------------------

// Children run in lanes: an executor job that runs waiting children one after another until none
// is left. At most `width` lanes exist at a time.
struct TaskGroup::State : std::enable_shared_from_this<TaskGroup::State> {
    std::size_t width = 1;
    Executor* executor = nullptr;
    CancelSource source;
    std::optional<std::stop_callback<std::function<void()>>> parentLink;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void(CancelToken)>> waiting;
    std::size_t lanes = 0;
    std::vector<std::shared_ptr<Executor::Job>> laneJobs; // lanes no worker has taken may be among them
    std::exception_ptr firstError;

    // With the lock held.
    void startLaneIfRoom() {
        if (lanes >= width || waiting.empty()) return;
        ++lanes;
        std::erase_if(laneJobs, [](const auto& job) { return job->isTaken(); });
        laneJobs.push_back(executor->submit([self = shared_from_this()] { self->runLane(); }));
        changed.notify_all();
    }

    // With the lock held.
    std::shared_ptr<Executor::Job> untakenLane() const {
        for (const auto& job : laneJobs)
            if (!job->isTaken()) return job;
        return nullptr;
    }

    void runLane() {
        const CancelToken token = source.get_token();
        for (;;) {
            std::function<void(CancelToken)> child;
            std::deque<std::function<void(CancelToken)>> skipped;
            {
                std::lock_guard lock(mutex);
                if (waiting.empty()) {
                    --lanes;
                    changed.notify_all();
                    return;
                }
                if (token.stop_requested()) {
                    skipped.swap(waiting); // cancelled: the waiting children never start
                } else {
                    child = std::move(waiting.front());
                    waiting.pop_front();
                }
            }
            if (!child) continue; // `skipped` is released outside the lock
            try {
                child(token);
            } catch (...) {
                std::exception_ptr later; // an error after the first reaches nobody
                {
                    std::lock_guard lock(mutex);
                    if (!firstError) firstError = std::current_exception(); // rethrown by wait()
                    else later = std::current_exception();
                }
                source.request_stop();
                detail::logUnreceivedError("task group", later);
            }
        }
    }

    // Joins every lane, running a lane here when no worker has taken it.
    void join() {
        std::unique_lock lock(mutex);
        Executor::waitRunningUntaken(lock, changed, [&] { return lanes == 0; }, [&] { return untakenLane(); });
    }

    std::exception_ptr takeFirstError() {
        std::lock_guard lock(mutex);
        return std::exchange(firstError, nullptr);
    }
};

TaskGroup::TaskGroup(std::size_t width, const CancelToken& parent, Executor& executor)
    : state_(std::make_shared<State>()) {
    state_->width = std::max<std::size_t>(width, 1);
    state_->executor = &executor;
    state_->parentLink.emplace(parent, [source = state_->source]() mutable { source.request_stop(); });
}

TaskGroup::~TaskGroup() {
    state_->source.request_stop();
    state_->join();
    detail::logUnreceivedError("task group", state_->takeFirstError());
    state_->parentLink.reset();
}

void TaskGroup::spawn(std::function<void(CancelToken)> child) {
    std::lock_guard lock(state_->mutex);
    if (state_->source.stop_requested()) return; // a cancelled group starts nothing; `child` is dropped
    state_->waiting.push_back(std::move(child));
    state_->startLaneIfRoom();
}

void TaskGroup::expedite() {
    std::vector<std::shared_ptr<Executor::Job>> lanes;
    {
        std::lock_guard lock(state_->mutex);
        lanes = state_->laneJobs;
    }
    for (const auto& lane : lanes) Executor::expedite(lane); // a taken lane is left alone
}

void TaskGroup::wait() {
    state_->join();
    if (const auto error = state_->takeFirstError()) std::rethrow_exception(error);
    checkCancellation(state_->source.get_token());
}

void TaskGroup::cancel() { state_->source.request_stop(); }

CancelToken TaskGroup::token() const { return state_->source.get_token(); }

bool TaskGroup::isCancelled() const { return state_->source.stop_requested(); }

std::size_t TaskGroup::width() const { return state_->width; }

// --- TaskScope -------------------------------------------------------------------------------------

struct TaskScope::State : std::enable_shared_from_this<TaskScope::State> {
    struct Entry {
        std::shared_ptr<Executor::Job> job;
        std::thread::id runner; // set once a thread runs the body
    };

    std::string name;
    Executor* executor = nullptr;
    CancelSource source;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::uint64_t, Entry> tasks;
    std::uint64_t nextId = 0;
    bool shutDown = false;

    void run(std::uint64_t id, std::function<void(CancelToken)> body) {
        {
            std::lock_guard lock(mutex);
            tasks[id].runner = std::this_thread::get_id();
        }
        try {
            body(source.get_token());
        } catch (...) {
            detail::logUnreceivedError("task scope " + name, std::current_exception());
        }
        body = nullptr; // its captures go before shutdown() hears that the task ended
        std::lock_guard lock(mutex);
        tasks.erase(id);
        changed.notify_all();
    }

    // With the lock held: no task runs but the caller's own.
    bool idleLocked() const {
        const auto self = std::this_thread::get_id();
        return std::all_of(tasks.begin(), tasks.end(), [&](const auto& task) { return task.second.runner == self; });
    }

    // Refuses new tasks, cancels the running ones, runs here those no worker has started and waits
    // for the rest, until `deadline` when one is given; true when no task is left.
    bool shutdown(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::vector<std::shared_ptr<Executor::Job>> jobs;
        {
            std::lock_guard lock(mutex);
            shutDown = true;
            for (const auto& [id, entry] : tasks) jobs.push_back(entry.job);
        }
        source.request_stop();
        // Tasks that no worker has started run here, seeing the stopped token; under a bound they
        // get a thread of their own instead, so that one of them cannot hold the caller up.
        for (const auto& job : jobs) {
            if (deadline) {
                Executor::expedite(job);
            } else {
                job->runIfNotStarted();
            }
        }
        return waitIdle(deadline);
    }

    bool waitIdle(std::optional<std::chrono::steady_clock::time_point> deadline) const {
        std::unique_lock lock(mutex);
        if (!deadline) {
            changed.wait(lock, [&] { return idleLocked(); });
            return true;
        }
        return changed.wait_until(lock, *deadline, [&] { return idleLocked(); });
    }

    std::size_t activeCount() const {
        std::lock_guard lock(mutex);
        return tasks.size();
    }
};

// --- TaskScopeWatch --------------------------------------------------------------------------------

struct TaskScopeWatch::Record {
    mutable std::mutex mutex;
    std::vector<std::weak_ptr<TaskScope::State>> scopes;

    void add(const std::shared_ptr<TaskScope::State>& scope) {
        std::lock_guard lock(mutex);
        std::erase_if(scopes, [](const auto& weak) { return weak.expired(); });
        scopes.push_back(scope);
    }
    std::vector<std::shared_ptr<TaskScope::State>> alive() const {
        std::vector<std::shared_ptr<TaskScope::State>> out;
        std::lock_guard lock(mutex);
        for (const auto& weak : scopes)
            if (auto scope = weak.lock()) out.push_back(std::move(scope));
        return out;
    }
};

namespace {
// The watches that record new scopes now. Never destroyed: scopes may be made while the process exits.
struct ActiveWatches {
    std::mutex mutex;
    std::atomic<std::size_t> count{0};
    std::vector<std::shared_ptr<TaskScopeWatch::Record>> records;
};
ActiveWatches& activeWatches() {
    static auto* watches = new ActiveWatches;
    return *watches;
}

} // namespace

TaskScopeWatch::TaskScopeWatch() : record_(std::make_shared<Record>()) {
    auto& watches = activeWatches();
    std::lock_guard lock(watches.mutex);
    watches.records.push_back(record_);
    watches.count.store(watches.records.size());
}

TaskScopeWatch::~TaskScopeWatch() { stop(); }

void TaskScopeWatch::stop() {
    auto& watches = activeWatches();
    std::lock_guard lock(watches.mutex);
    std::erase(watches.records, record_);
    watches.count.store(watches.records.size());
}

std::vector<TaskScopeWatch::Running> TaskScopeWatch::shutDownAll(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (const auto& scope : record_->alive()) (void)scope->shutdown(deadline);
    return running();
}

std::vector<TaskScopeWatch::Running> TaskScopeWatch::running() const {
    std::vector<Running> out;
    for (const auto& scope : record_->alive())
        if (const auto tasks = scope->activeCount()) out.push_back({scope->name, tasks});
    return out;
}

// --- TaskScope -------------------------------------------------------------------------------------

TaskScope::TaskScope(std::string name, Executor& executor) : name_(std::move(name)), state_(std::make_shared<State>()) {
    state_->name = name_;
    state_->executor = &executor;
    auto& watches = activeWatches();
    if (watches.count.load() == 0) return;
    std::lock_guard lock(watches.mutex);
    for (const auto& record : watches.records) record->add(state_);
}

TaskScope::~TaskScope() { shutdown(); }

std::shared_ptr<Executor::Job> TaskScope::spawn(std::function<void(CancelToken)> body) {
    std::lock_guard lock(state_->mutex);
    if (state_->shutDown) throw std::logic_error("TaskScope " + name_ + ": spawn after shutdown");
    const auto id = state_->nextId++;
    auto& entry = state_->tasks[id];
    entry.job = state_->executor->submit(
        [self = state_->shared_from_this(), id, body = std::move(body)]() mutable { self->run(id, std::move(body)); });
    return entry.job;
}

void TaskScope::shutdown() { (void)state_->shutdown(std::nullopt); }

bool TaskScope::shutdownWithin(std::chrono::milliseconds bound) {
    return state_->shutdown(std::chrono::steady_clock::now() + bound);
}

bool TaskScope::isShutDown() const {
    std::lock_guard lock(state_->mutex);
    return state_->shutDown;
}

std::size_t TaskScope::activeCount() const { return state_->activeCount(); }

bool TaskScope::waitUntilIdle(std::chrono::milliseconds timeout) const {
    return state_->waitIdle(std::chrono::steady_clock::now() + timeout);
}

} // namespace scrivet
