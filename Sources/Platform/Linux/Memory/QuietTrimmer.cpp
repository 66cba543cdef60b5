/*
 * Holds at most one pending timer, whose firing runs the trim. A take drops the timer and, after a
 * trim, runs the prefetch once; its end arms the timer again, with the launch delay as long as the
 * launch's trim is owed.
 */
#include "Platform/Linux/Memory/QuietTrimmer.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

namespace scrivet {

QuietTrimmer::QuietTrimmer(Clock& clock, MainQueue& mainQueue, Options options)
    : clock_(clock), mainQueue_(mainQueue), options_(std::move(options)) {}

void QuietTrimmer::launched() {
    sequence_.assertOnSequence("QuietTrimmer::launched");
    launchTrimOwed_ = true;
    if (!taking_) arm(options_.afterLaunch);
}

void QuietTrimmer::takeStarted() {
    sequence_.assertOnSequence("QuietTrimmer::takeStarted");
    taking_ = true;
    timer_.reset();
    if (prefetchOwed_) {
        prefetchOwed_ = false;
        if (options_.prefetch) options_.prefetch();
    }
}

void QuietTrimmer::takeEnded() {
    sequence_.assertOnSequence("QuietTrimmer::takeEnded");
    // An end without a start changes nothing, so it cannot push back a pending trim.
    if (!taking_) return;
    taking_ = false;
    // A take that put off the launch's trim is followed by it.
    if (launchTrimOwed_) arm(options_.afterLaunch);
    else if (options_.afterTake) arm(*options_.afterTake);
}

void QuietTrimmer::arm(Duration delay) {
    timer_ = clock_.schedule(delay, std::nullopt, mainQueue_, [this] {
        // Cleared first, so that isPending() is already false while the trim runs.
        timer_.reset();
        launchTrimOwed_ = false;
        prefetchOwed_ = true;
        if (options_.trim) options_.trim();
    });
}

} // namespace scrivet
