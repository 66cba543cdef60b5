#pragma once
// Structured concurrency: a group of children joined by its scope, and the scope in which an owner
// (a subsystem object) keeps its tasks until it shuts down.

#include "ScrivetCore/Support/Concurrency.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace scrivet {

// Children `child(token)` run on the executor, at most `width` at a time; the others wait in the
// group, in spawn order. The first child to throw cancels the group: the running children see
// their token stop and those still waiting never start. The group's token also stops when
// cancel() is called or the linked parent token stops.
//
// wait() joins every child (running waiting children inline when no worker has taken them, so a
// saturated executor cannot hold it up) and then rethrows the first error; when there was none but
// the group was cancelled, children may have been skipped, and it throws CancellationError.
// The group may be used again after wait(). The destructor cancels and joins; an error that no
// wait() received is logged then.
//
// Thread safety: spawn(), cancel() and token() may be called from any thread, children included;
// wait() and the destructor by the group's owner only, never from one of its children.
class TaskGroup {
public:
    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

    explicit TaskGroup(std::size_t width = unlimited, const CancelToken& parent = {},
                       Executor& executor = Executor::shared());
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void spawn(std::function<void(CancelToken)> child);
    // Has a thread start each lane that no worker has taken yet, even when every thread of the
    // executor is busy (Executor::expedite): for an owner that waits on a worker of that executor
    // while its children run.
    void expedite();
    void wait();
    void cancel();
    CancelToken token() const;
    bool isCancelled() const;
    std::size_t width() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The tasks of an owner. spawn() starts a task at once (on the executor); finished tasks leave the
// scope. shutdown() cancels every task and waits for all of them to end; a task that no worker has
// started by then runs on the shutting-down thread with its token stopped (as Task does, so what a
// body owes is never skipped). The destructor shuts down. After shutdown, spawn() is refused
// with std::logic_error. What a task throws (other than a CancellationError) is logged: nobody
// waits for its result.
//
// An owner keeps its scope as a member and shuts it down (or lets it go) before the state its tasks
// use: a task may then use its owner freely, since the owner outlives it. postAndReply
// (PostAndReply.hpp) is the way to hand a result back to the owner's queue.
//
// Thread safety: every member may be called from any thread, the scope's own tasks included
// (shutdown() from one of them waits for all the others).
class TaskScope {
public:
    explicit TaskScope(std::string name, Executor& executor = Executor::shared());
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Returns the task's job, for a waiter that needs the task to run beside it (Executor::expedite).
    std::shared_ptr<Executor::Job> spawn(std::function<void(CancelToken)> body);
    void shutdown();
    // The same, waiting at most `bound` (real time) for the tasks to end: true when they all did. A
    // task that no worker has started gets a thread (Executor::expedite) rather than running on the
    // caller's. The ones still running keep their stopped token; the destructor waits for them.
    bool shutdownWithin(std::chrono::milliseconds bound);
    bool isShutDown() const;
    // Tasks spawned that have not ended yet.
    std::size_t activeCount() const;
    // Waits at most `timeout` (real time) until no task runs; the calling task, when it is one, is not
    // counted. For tests and bounded shutdowns that must see work end without refusing more.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;
    const std::string& name() const { return name_; }

private:
    friend class TaskScopeWatch;
    struct State;
    std::string name_;
    std::shared_ptr<State> state_;
};

// Records the task scopes made, on any thread, while it watches: a test environment shuts down at
// the end of its test the scopes the test made, and then asks whether a task of theirs still runs.
// A scope is recorded weakly: one that has been destroyed is forgotten.
//
// Thread safety: every member may be called from any thread. Watches may overlap; a scope made while
// several watch is recorded by each.
class TaskScopeWatch {
public:
    struct Running {
        std::string scope;
        std::size_t tasks = 0;
        bool operator==(const Running&) const = default;
    };

    TaskScopeWatch(); // starts watching
    ~TaskScopeWatch();
    TaskScopeWatch(const TaskScopeWatch&) = delete;
    TaskScopeWatch& operator=(const TaskScopeWatch&) = delete;

    // Stops recording; the scopes recorded so far stay.
    void stop();
    // Shuts down every recorded scope still alive, waiting at most `bound` in all for their tasks, and
    // returns the scopes whose tasks still run then.
    std::vector<Running> shutDownAll(std::chrono::milliseconds bound);
    // The recorded scopes still alive whose tasks have not all ended.
    std::vector<Running> running() const;

    struct Record; // what one watch has seen (TaskGroup.cpp)

private:
    std::shared_ptr<Record> record_;
};

} // namespace scrivet
