#pragma once
// Fakes of the clean-up tests: legs whose events a test feeds by hand, and the reading of a
// clean-up stream into its texts and its ending.

#include "ScrivetCore/Backend/HedgedCleanup.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "Support/KitTesting.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::test {

// Each call of the factory starts one leg: a stream whose producer side the test holds.
class ManualLegs {
public:
    CleanupLeg factory() {
        return [this] {
            auto made = AsyncStream<EnhancementEvent>::makeStream();
            {
                std::lock_guard lock(mutex_);
                legs_.push_back(made.second);
            }
            return std::move(made.first);
        };
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return legs_.size();
    }
    bool waitForCount(std::size_t n) const {
        return eventually([&] { return count() >= n; });
    }
    StreamContinuation<EnhancementEvent> leg(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return legs_.at(index);
    }
    // Whether the leg's reader stopped listening (its request was cancelled).
    bool waitUntilCancelled(std::size_t index) const {
        return eventually([&] { return leg(index).isTerminated(); });
    }

private:
    mutable std::mutex mutex_;
    std::vector<StreamContinuation<EnhancementEvent>> legs_;
};

inline EnhancementEvent content(std::string text) { return EnhancementEvent::content(std::move(text)); }
inline EnhancementEvent done(std::int64_t completion = 1) { return EnhancementEvent::done({1, completion, 0}); }

// What a stream delivered: its events as text ("c:<text>" or "done"), then how it ended.
struct StreamOutcome {
    std::vector<std::string> events;
    std::string ending; // "end", the ScrivetError's text, "CancellationError" or "other"
    std::optional<ScrivetError> error;
};

inline std::string describe(const EnhancementEvent& event) {
    if (const auto* text = std::get_if<EnhancementEvent::Content>(&event.value)) return "c:" + text->text;
    return "done";
}

inline StreamOutcome readAll(AsyncStream<EnhancementEvent>& stream) {
    StreamOutcome outcome;
    try {
        while (auto event = stream.next()) outcome.events.push_back(describe(*event));
        outcome.ending = "end";
    } catch (const ScrivetError& error) {
        outcome.ending = error.text();
        outcome.error = error;
    } catch (const CancellationError&) {
        outcome.ending = "CancellationError";
    } catch (...) {
        outcome.ending = "other";
    }
    return outcome;
}

// The next event as text, or how the stream ended.
inline std::string nextOf(AsyncStream<EnhancementEvent>& stream) {
    try {
        auto event = stream.next();
        return event ? describe(*event) : "end";
    } catch (const ScrivetError& error) {
        return error.text();
    } catch (const CancellationError&) {
        return "CancellationError";
    }
}

} // namespace scrivet::test
