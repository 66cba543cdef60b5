/*
 * Level readings enter through `push`, which smooths them, ages the stored samples and runs the
 * row clock. `rows` then measures one window of sample ages per completed row, and `layout` turns
 * the result into segments. The row clock's fraction drives both the windows and the vertical
 * positions, so a row's audio and its place on the canvas move together. Several blends exist only
 * to hide the moment when the live row becomes the first completed one.
 */
#include "ScrivetCore/Audio/PhraseFall.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace {

double smoothstep(double x) { return x * x * (3 - 2 * x); }

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// push() clamps every reading's length to this.
constexpr double kLongestReading = 0.2;

} // namespace

namespace PhraseFall {

std::vector<Segment> layout(const Rows& rows, double width, double height) {
    std::vector<Segment> out;
    layout(rows, width, height, out);
    return out;
}

void layout(const Rows& rows, double W, double H, std::vector<Segment>& out) {
    out.clear();
    if (W <= 8 || H <= 8) return;
    const double pitch = std::clamp(H / 6, 4.5, 7.5);
    const double stroke = 0.625 * pitch;
    const double gutter = 1.15 * stroke;
    // The longest bar rises at most 0.52 × H (0.38202733458864446 is 0.9 × slope).
    const double span = std::min(0.52 * H / 0.38202733458864446, W - 3 - gutter - 4);
    if (span <= 4) return;
    const double maxBar = 0.9 * span;
    // Leaves room above the live row for the longest rising bar and half its stroke. With W = 100
    // and H = 36 the pitch is 6, the stroke 3.75, `maxBar` about 44.1 and `top` about 20.6.
    const double top = 0.5 * stroke + maxBar * slope;
    // Stays above 0 for each height that passes the first check, so the divisions by it hold: just
    // over H = 8, `top` is at most about 5.6.
    const double fall = H - top;
    const int rowCount = int(std::ceil(fall / pitch));
    const double left = std::max((W - (gutter + maxBar)) / 2, 3.0);
    const double barX = left + gutter;

    const double tickX0 = left + 0.31 * stroke;
    const double tickX1 = barX + 0.35 * stroke;
    const double tickDy0 = (barX - tickX0) * slope;
    const double tickDy1 = (barX - tickX1) * slope;
    const double tickThickness = 0.62 * stroke;

    const double frac = rows.frac;
    // The live tick ends its row at 0.38, where this one starts; this one reaches 0.24, the older
    // rows' value, by mid-row. Neither jumps when the row turns.
    const double firstTick = 0.38 - 0.14 * smoothstep(std::min(2 * frac, 1.0));
    const double s = smoothstep(std::min(frac / 0.35, 1.0));
    const double liveTick = 0.38 * s;
    const double liveWeight = s;

    for (int k = rowCount + 1; k >= 0; --k) {
        const double value = k == 0 ? rows.live
                             : std::size_t(k) <= rows.history.size() ? rows.history[std::size_t(k - 1)]
                                                                     : 0.0;
        // As `frac` nears 1, row k arrives where row k + 1 starts, so the fall goes on unbroken
        // when the clock wraps.
        const double y = top + pitch * (k + frac);
        if (y > H + pitch) continue;
        const double p = (y - top) / fall;
        const double fade = p >= 0 ? std::pow(1 - std::min(p, 1.0), 0.9) : 1.0;
        if (fade <= 0.02) continue;

        const double tickAlpha = fade * (k == 0 ? liveTick : k == 1 ? firstTick : 0.24);
        if (tickAlpha > 0.02)
            out.push_back({tickX0, y + tickDy0, tickX1, y + tickDy1, tickThickness, tickAlpha, k == 0, true});

        if (value <= 0.012) continue;
        const double quotient = (value - 0.03) / 0.6;
        // A negative or undefined quotient counts as 0.
        const double lengthFraction = std::pow(quotient > 0 ? std::min(quotient, 1.0) : 0.0, 1.1);
        // A value of 0.33 gives a quotient of 0.5 and about 47 % of `maxBar`; from 0.63 up the bar
        // is full, and quiet rows keep a stub of 0.9 strokes.
        const double length = std::max(maxBar * lengthFraction, 0.9 * stroke);
        const double weight = k == 0 ? liveWeight * fade : fade;
        // Fades the bar in between 0.012 and 0.05, so that it does not pop up at the threshold.
        const double q = smoothstep(clamp01((value - 0.012) / 0.038));
        const double barAlpha = q * weight;
        if (barAlpha > 0.02) out.push_back({barX, y, barX + length, y - length * slope, stroke, barAlpha, k == 0, false});
    }
}

} // namespace PhraseFall

// The last of `maxRows` windows ends less than one row past their total length; the extra second
// covers that.
PhraseFallHistory::PhraseFallHistory(int maxRows) : maxAge_(std::max(maxRows, 1) * rowDuration + 1) {}

void PhraseFallHistory::reset() {
    samples_.clear();
    smoothed_ = 0;
    liveEased_ = 0;
    rowClock_ = 0;
    handoffValue_.reset();
}

void PhraseFallHistory::push(double level, double dt) {
    const double d = std::clamp(dt, 0.001, kLongestReading);
    // Rises faster than it falls: the smoothed level covers about 63 % of a step up in 0.12 s, of
    // a step down in 0.35 s.
    const double tau = smoothed_ < level ? 0.12 : 0.35;
    smoothed_ += (level - smoothed_) * (1 - std::exp(-d / tau));
    samples_.forEach([d](Sample& sample) { sample.age += d; });
    samples_.push_back({0, smoothed_, d});
    while (!samples_.empty() && samples_.front().age > maxAge_) samples_.pop_front();

    rowClock_ += d;
    // One subtraction is enough, as a reading is shorter than a row. The remainder carries over
    // (0.25 + 0.1 leaves 0.05), and the live value is saved before it is eased again below.
    if (rowClock_ >= rowDuration) {
        rowClock_ -= rowDuration;
        handoffValue_ = liveEased_;
    }
    // Early in a row the window reaches back into the previous one, so the live level does not
    // rest on a sliver of audio.
    const double target = windowLevel(0, std::max(rowClock_, 0.144));
    // In the last 45 % of a row the live value follows faster, at the row's end ten times as fast.
    const double r = clamp01((rowClock_ / rowDuration - 0.55) / 0.45);
    const double tauLive = std::max((liveEased_ < target ? 0.16 : 0.45) * (1 - 0.9 * smoothstep(r)), 0.01);
    liveEased_ += (target - liveEased_) * (1 - std::exp(-d / tauLive));
    if (liveEased_ < 0.001) liveEased_ = 0;
}

double PhraseFallHistory::windowLevel(double from, double to) const {
    // Ages fall from the oldest sample to the newest: the samples at or past `to` come first and overlap
    // nothing, so the scan starts after them (found by bisection); it stops at the first sample that ends
    // (a reading lasts 0.2 s at most) before `from`, as every newer one does.
    std::size_t low = 0, high = samples_.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (samples_[middle].age >= to) low = middle + 1;
        else high = middle;
    }
    double weighted = 0, covered = 0, peak = 0;
    bool heard = false;
    for (std::size_t i = low; i < samples_.size(); ++i) {
        const auto& sample = samples_[i];
        if (sample.age + kLongestReading < from) break;
        // A sample of age 0.5 and length 0.2 spans 0.5 to 0.7 and gives a window of 0.3 to 0.6
        // only 0.1 s.
        const double overlap = std::min(to, sample.age + sample.dur) - std::max(from, sample.age);
        if (!(overlap > 0)) continue;
        weighted += sample.level * sample.level * overlap;
        covered += overlap;
        peak = std::max(peak, sample.level);
        heard = heard || sample.level > 0.001;
    }
    if (!(covered > 0) || !heard) return 0;
    // Divides by the covered time, not the window's width, so a half-filled window is not diluted.
    // A steady level comes out unchanged.
    return std::min(0.45 * peak + 0.55 * std::sqrt(weighted / covered), 1.0);
}

PhraseFall::Rows PhraseFallHistory::rows(int historyCount) const {
    PhraseFall::Rows out;
    rows(historyCount, out);
    return out;
}

void PhraseFallHistory::rows(int historyCount, PhraseFall::Rows& out) const {
    const double frac = rowClock_ / rowDuration;
    const int n = std::max(historyCount, 1);
    out.history.clear();
    // The windows slide with the row phase to stay on the same audio: at `frac` 0.5 the first row
    // covers ages 0.15 to 0.45.
    for (int i = 1; i <= n; ++i) out.history.push_back(windowLevel((i - 1 + frac) * rowDuration, (i + frac) * rowDuration));
    if (handoffValue_) {
        // A just-completed row starts at the live row's last eased value and blends into its own level.
        const double b = smoothstep(std::min(2 * frac, 1.0));
        out.history[0] = b * out.history[0] + (1 - b) * *handoffValue_;
    }
    out.live = liveEased_;
    out.frac = frac;
}

} // namespace scrivet
