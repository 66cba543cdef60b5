#pragma once
// A value in motion, without Qt: up to four channels (a colour's red, green, blue and alpha; a point's
// x and y; one opacity, scale or offset) moving from where they are towards a target along a curve of
// `DS::Motion`. A timing curve (ease-out) runs for its duration; a spring is the damped harmonic
// oscillator solved in closed form, so a change that arrives in mid-flight starts from the value and
// the velocity the channels have at that moment, and the motion never jumps. A track is settled once
// every channel is within its tolerance of the target for good; it then reads exactly the target.
//
// Thread safety: none (a view's state on the main thread).

#include "ScrivetMac/DesignSystem/DS.hpp"

#include <array>
#include <cstddef>

namespace scrivet {

using MotionChannels = std::array<double, 4>;

class MotionTrack {
public:
    // `tolerance`: how close to the target, in the channels' own units, counts as there.
    explicit MotionTrack(const MotionChannels& initial = {}, double tolerance = 1e-3);

    // Starts a change towards `target` at `now` (seconds) along `curve`, from the value and velocity
    // the track has at `now`. A curve of no length (or a spring without response) jumps.
    void animate(const MotionChannels& target, double now, const Animation& curve);
    // Puts the track at `target` at once, at rest.
    void jump(const MotionChannels& target);

    MotionChannels value(double now) const;
    // Channels per second at `now`; zero once settled.
    MotionChannels velocity(double now) const;
    const MotionChannels& target() const { return to_; }
    // Whether the channels still move at `now`.
    bool moving(double now) const { return active_ && now < start_ + settleAfter_; }
    // Seconds from the start of the current change until it is settled (0 at rest).
    double settleAfter() const { return active_ ? settleAfter_ : 0; }

private:
    MotionChannels offsetAt(double elapsed, bool derivative) const;

    MotionChannels from_{};
    MotionChannels to_{};
    MotionChannels velocity0_{}; // springs: the velocity the change started with
    Animation curve_{};
    double start_ = 0;
    double settleAfter_ = 0;
    double tolerance_;
    bool active_ = false;
};

} // namespace scrivet
