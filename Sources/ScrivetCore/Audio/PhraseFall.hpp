#pragma once
// The overlay's live waveform as a "phrase fall": rows of 0.3 s drawn as short strokes rising at 23°,
// the newest row at the top, older rows falling and fading. `PhraseFallHistory` turns level readings
// into smoothed per-row levels; `PhraseFall::layout` turns those rows, the row phase and a canvas size
// into the line segments to stroke (points, y down). No drawing and no clock here.
//
// Thread safety: plain values and pure functions; a history's owner serializes access (the overlay, on
// the main thread).

#include "ScrivetCore/Support/FifoRing.hpp"

#include <optional>
#include <vector>

namespace scrivet {

namespace PhraseFall {

// tan 23°: the y rise per unit of x of every stroke.
inline constexpr double slope = 0.424474816209605;

struct Segment {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    double thickness = 0;
    double alpha = 0;
    bool isLive = false; // belongs to the live (top) row
    bool isTick = false; // a row tick rather than a level bar
    bool operator==(const Segment&) const = default;
};

struct Rows {
    double live = 0;             // the level of the row being filled now
    std::vector<double> history; // the completed rows' levels, newest first
    double frac = 0;             // how far the current row period has run, 0 to under 1
    bool operator==(const Rows&) const = default;
};

// The segments to draw on a canvas of width × height, in drawing order: the oldest visible row first,
// the live row last, within a row the tick before the bar.
std::vector<Segment> layout(const Rows& rows, double width, double height);
// The same into `out` (cleared first), reusing its storage: a frame allocates nothing once warm.
void layout(const Rows& rows, double width, double height, std::vector<Segment>& out);

} // namespace PhraseFall

class PhraseFallHistory {
public:
    static constexpr double rowDuration = 0.3;

    struct Sample {
        double age = 0; // seconds from the end of the reading to now
        double level = 0;
        double dur = 0;
    };

    // Keeps readings for max(maxRows, 1) × 0.3 + 1 seconds.
    explicit PhraseFallHistory(int maxRows);

    void reset();
    // One reading of `level` lasting `dt` seconds (clamped to 1 ms … 200 ms).
    void push(double level, double dt);
    // The level of the audio whose age lies between `from` and `to` seconds: a mix of the peak and the
    // time-weighted RMS, 0 when nothing above 0.001 was heard there.
    double windowLevel(double from, double to) const;
    // The live row and max(historyCount, 1) completed rows.
    PhraseFall::Rows rows(int historyCount) const;
    // The same into `out`, reusing its history's storage.
    void rows(int historyCount, PhraseFall::Rows& out) const;

    double smoothed() const { return smoothed_; }
    double liveEased() const { return liveEased_; }
    double rowClock() const { return rowClock_; }
    std::optional<double> handoffValue() const { return handoffValue_; }
    double maxAge() const { return maxAge_; }
    std::size_t sampleCount() const { return samples_.size(); }

private:
    detail::FifoRing<Sample> samples_;
    double smoothed_ = 0;
    double liveEased_ = 0;
    double rowClock_ = 0;
    std::optional<double> handoffValue_;
    double maxAge_;
};

} // namespace scrivet
