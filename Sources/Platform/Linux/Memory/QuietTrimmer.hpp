#pragma once
// When the process trims its working set (WorkingSet.hpp): once start-up has settled, and (when asked)
// after every take that a quiet while follows, never while a take runs; and when the next take starts,
// when it maps the pages back.

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace scrivet {

class MainQueue;

// Main thread only. The trim runs on the main queue, on the injected clock's timer.
class QuietTrimmer {
public:
    struct Options {
        // After launch: what only start-up touched (the sign-in's, the first sync's, the stores' loading).
        Duration afterLaunch = std::chrono::seconds(20);
        // After a take, when given: later than the on-device model's release (two minutes), so that a
        // take in the next minutes finds its pages mapped and the trim gives the model's memory back.
        std::optional<Duration> afterTake;
        std::function<void()> trim;
        // At the start of the first take after a trim: maps again what the trim let go, while the user
        // speaks, so that the take's end does not wait for the pages it needs.
        std::function<void()> prefetch;
    };

    QuietTrimmer(Clock& clock, MainQueue& mainQueue, Options options);
    QuietTrimmer(const QuietTrimmer&) = delete;
    QuietTrimmer& operator=(const QuietTrimmer&) = delete;

    void launched();
    // A take started: no trim until it has ended.
    void takeStarted();
    void takeEnded();
    bool isPending() const { return timer_ != nullptr; }

private:
    void arm(Duration delay);

    Clock& clock_;
    MainQueue& mainQueue_;
    Options options_;
    bool taking_ = false;
    bool launchTrimOwed_ = false; // launched, and start-up's pages not trimmed yet
    bool prefetchOwed_ = false;   // trimmed, and no take started since
    std::unique_ptr<Clock::Timer> timer_;
    SequenceChecker sequence_;
};

} // namespace scrivet
