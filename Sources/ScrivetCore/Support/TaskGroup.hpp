#pragma once
// Structured concurrency: a group of children joined by its scope, and the scope in which an owner
// (a subsystem object) keeps its tasks until it shuts down.

#include "ScrivetCore/Support/Concurrency.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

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
    bool isShutDown() const;
    // Tasks spawned that have not ended yet.
    std::size_t activeCount() const;
    const std::string& name() const { return name_; }

private:
    struct State;
    std::string name_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet
