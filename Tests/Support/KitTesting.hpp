#pragma once
// Helpers of the runtime kit's tests: real waits, each bounded so that a fault fails the test instead
// of hanging it, and the message of a decoding failure.

#include "ScrivetCore/Support/ScrivetError.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace scrivet::test {

inline constexpr std::chrono::milliseconds waitBound{5000};

// Polls `condition` until it holds or `timeout` passes.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = waitBound) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `body` on a thread of its own and waits at most `timeout` for it to return. A body that
// hangs is left behind, and the caller reports the failure.
template <class F>
bool finishesWithin(F body, std::chrono::milliseconds timeout = waitBound) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([done, body = std::move(body)]() mutable {
        {
            auto run = std::move(body);
            run();
        }
        done->set_value();
    }).detach();
    return future.wait_for(timeout) == std::future_status::ready;
}

// The message of the ScrivetError decoding that `body` throws; "no error" when it returns, and
// "other error: …" for any other case.
template <class F>
std::string decodingMessage(F&& body) {
    try {
        body();
    } catch (const ScrivetError& e) {
        if (const auto* d = e.as<ScrivetError::Decoding>()) return d->message;
        return "other error: " + e.text();
    }
    return "no error";
}

} // namespace scrivet::test
