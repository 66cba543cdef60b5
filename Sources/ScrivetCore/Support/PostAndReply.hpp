#pragma once
// Background work with an owner: the work runs as a task of the owner's TaskScope, and its result
// comes back on the owner's queue to the owner, if the owner still lives.

#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace scrivet {

namespace detail {
template <class Owner, class Reply, class Result>
struct PendingReply {
    PendingReply(WeakRef<Owner> owner, Reply reply) : owner(std::move(owner)), reply(std::move(reply)) {}
    // On the reply queue.
    void deliver() {
        Owner* target = owner.get();
        if (!target) return; // the owner went while the work ran
        if constexpr (std::is_void_v<Result>) {
            reply(*target);
        } else {
            reply(*target, std::move(*result));
        }
    }
    WeakRef<Owner> owner;
    Reply reply;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
};
} // namespace detail

// Runs `work(token)` as a task of `scope`, then posts `reply(owner, result)` (`reply(owner)` for work
// that returns nothing) to `replyQueue`, where it runs only if `owner` still answers. The token stops
// when the scope shuts down: work that waits takes it. Work that throws sends no reply: a
// CancellationError ends it quietly, any other error is logged by the scope. Returns the task's job.
//
// The owner keeps `scope` as a member, its WeakFactory (bound to `replyQueue`) as its last member, and
// shuts the scope down before `replyQueue` goes: the work may then use what the owner lends it, and no
// reply is posted to a queue that has gone.
//
// Thread safety: may be called from any thread; `work` runs on a worker of the scope's executor,
// `reply` on `replyQueue`.
template <class Owner, class Work, class Reply>
std::shared_ptr<Executor::Job> postAndReply(TaskScope& scope, WorkQueue& replyQueue, WeakRef<Owner> owner, Work work,
                                            Reply reply) {
    using Result = std::invoke_result_t<Work&, const CancelToken&>;
    auto pending =
        std::make_shared<detail::PendingReply<Owner, Reply, Result>>(std::move(owner), std::move(reply));
    // Held by pointer so that move-only work fits the scope's std::function.
    auto held = std::make_shared<Work>(std::move(work));
    return scope.spawn([queue = &replyQueue, pending, held](CancelToken token) {
        if constexpr (std::is_void_v<Result>) {
            (*held)(token);
        } else {
            pending->result.emplace((*held)(token));
        }
        queue->post([pending] { pending->deliver(); });
    });
}

} // namespace scrivet
