#pragma once
// The handle of a cancellable background task or timer of the durable take coordinator and its parts.
//
// Thread safety: a handle is kept and cancelled on the main thread; `wait` blocks off it.

#include "ScrivetCore/Support/Concurrency.hpp"

#include <memory>

namespace scrivet {

// A cancellable background task or timer of the coordinator.
class MacDurableCancellable {
public:
    virtual ~MacDurableCancellable() = default;
    virtual void cancel() = 0;
    // Blocks until the task has ended or `token` stops; off the main thread only. A task that cannot
    // be waited for returns at once.
    virtual void wait(const CancelToken& token) { (void)token; }
};
using MacDurableTaskHandle = std::unique_ptr<MacDurableCancellable>;
// Stores `next` in `field`, cancelling what the field held first.
void replaceTask(MacDurableTaskHandle& field, MacDurableTaskHandle next);
// Cancels and clears the field.
void cancelTask(MacDurableTaskHandle& field);

} // namespace scrivet
