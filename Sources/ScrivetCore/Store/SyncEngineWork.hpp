#pragma once
// The engine's hop to its worker and back, shared by the engine's sources (not a public header).

#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <memory>
#include <optional>

namespace scrivet {

template <class T>
void SyncEngine::onWorker(std::function<T()> call, std::function<void(std::optional<T>)> resume) {
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    MainQueue* main = env_.mainQueue;
    env_.worker->post([weak, main, call = std::move(call), resume = std::move(resume)]() mutable {
        auto result = std::make_shared<std::optional<T>>();
        try {
            *result = call();
        } catch (...) {
            detail::logUnreceivedError("sync step", std::current_exception());
        }
        main->post([weak, result, resume = std::move(resume)] {
            if (weak.lock()) resume(std::move(*result));
        });
    });
}

} // namespace scrivet
