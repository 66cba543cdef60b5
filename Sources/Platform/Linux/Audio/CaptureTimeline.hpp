#pragma once
// Presentation times of one capture stream from the server's latency estimates. An estimate taken at a
// read is good to a few milliseconds and moves in steps of several at the server's timing updates;
// stamped as it is, an unbroken stream would look torn every second or two. So a read continues where
// the previous one ended while its estimate stays within the tolerance of that, and takes the estimate
// past it (audio was lost, or the clocks have drifted that far apart) or when nothing came before.
//
// Thread safety: none; one timeline per stream, used on the thread that reads the stream.

#include <cmath>
#include <cstddef>
#include <limits>

namespace scrivet {

class CaptureTimeline {
public:
    static constexpr double toleranceSeconds = 0.015;

    explicit CaptureTimeline(double sampleRate) : rate_(sampleRate) {}

    // The time in seconds of the first of `frames` samples read next, given the read's estimate (NaN
    // when there is none, as for the further pieces of one read); NaN while no time is known.
    double stamp(double estimate, std::size_t frames) {
        double start = next_;
        if (std::isnan(start) || (!std::isnan(estimate) && std::abs(estimate - start) > toleranceSeconds)) start = estimate;
        next_ = start + double(frames) / rate_;
        return start;
    }
    // A new stream: nothing came before.
    void reset() { next_ = std::numeric_limits<double>::quiet_NaN(); }

private:
    double rate_;
    double next_ = std::numeric_limits<double>::quiet_NaN();
};

} // namespace scrivet
