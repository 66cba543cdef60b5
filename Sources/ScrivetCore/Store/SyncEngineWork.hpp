#pragma once
// What the engine's sources share (not a public header): the hop to the worker and back, the sync
// log and optional completions.

#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace scrivet {

// Where the engine logs.
inline const Log& syncLog() {
    static const Log log("com.scrivet.mac", "sync");
    return log;
}

// A completion that may be empty, made callable.
template <class... Args>
std::function<void(Args...)> orIgnore(std::function<void(Args...)> completion) {
    if (completion) return completion;
    return [](Args...) {};
}

// A call of the client that takes nothing but the cancel token, for onWorker.
template <class T>
std::function<T(const CancelToken&)> fetching(std::shared_ptr<SupabaseSync> sync,
                                              T (SupabaseSync::*fetch)(CancelToken) const) {
    return [sync = std::move(sync), fetch](const CancelToken& token) { return ((*sync).*fetch)(token); };
}

template <class T>
void SyncEngine::onWorker(std::function<T(const CancelToken&)> call, std::function<void(std::optional<T>)> resume) {
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    MainQueue* main = env_.mainQueue;
    env_.worker->post([weak, main, token = lifetime_.get_token(), call = std::move(call),
                       resume = std::move(resume)]() mutable {
        auto result = std::make_shared<std::optional<T>>();
        try {
            *result = call(token);
        } catch (...) {
            detail::logUnreceivedError("sync step", std::current_exception());
        }
        main->post([weak, result, resume = std::move(resume)] {
            if (weak.lock()) resume(std::move(*result));
        });
    });
}

} // namespace scrivet
