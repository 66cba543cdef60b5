#include "ScrivetMac/DesignSystem/DSMotion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scrivet {

namespace {

bool isInstant(const Animation& curve) {
    return curve.kind == Animation::Kind::spring ? curve.response <= 0 : curve.duration <= 0;
}

struct SpringTerms {
    double omega;  // the undamped angular frequency
    double zeta;   // the damping fraction, at most 1 (heavier springs are treated as critically damped)
    double omegaD; // the damped angular frequency (0 when critically damped)
};

SpringTerms springTerms(const Animation& curve) {
    const double omega = 2 * std::numbers::pi / curve.response;
    const double zeta = std::clamp(curve.dampingFraction, 0.0, 1.0);
    return {omega, zeta, zeta < 1 ? omega * std::sqrt(1 - zeta * zeta) : 0.0};
}

} // namespace

MotionTrack::MotionTrack(const MotionChannels& initial, double tolerance)
    : from_(initial), to_(initial), tolerance_(tolerance) {}

void MotionTrack::jump(const MotionChannels& target) {
    from_ = to_ = target;
    velocity0_ = {};
    active_ = false;
    settleAfter_ = 0;
}

// The displacement from the target (or its rate of change) `elapsed` seconds into the change.
//   spring, underdamped:  x(t) = e^(-ζωt) (A cos ω_d t + B sin ω_d t),  A = x0, B = (v0 + ζωA) / ω_d
//   spring, critical:     x(t) = e^(-ωt) (A + (v0 + ωA) t)
//   timing curve:         x(t) = (from - to) (1 - progress(t))
MotionChannels MotionTrack::offsetAt(double elapsed, bool derivative) const {
    MotionChannels out{};
    if (curve_.kind != Animation::Kind::spring) {
        const double h = 1e-5;
        const double p = derivative ? (curve_.progress(std::min(elapsed + h, curve_.duration)) -
                                       curve_.progress(std::max(elapsed - h, 0.0))) /
                                          (std::min(elapsed + h, curve_.duration) - std::max(elapsed - h, 0.0))
                                    : 1 - curve_.progress(elapsed);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = (derivative ? to_[i] - from_[i] : from_[i] - to_[i]) * p;
        return out;
    }
    const auto [omega, zeta, omegaD] = springTerms(curve_);
    const double decay = std::exp(-zeta * omega * elapsed);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double a = from_[i] - to_[i];
        if (omegaD > 0) {
            const double b = (velocity0_[i] + zeta * omega * a) / omegaD;
            const double c = std::cos(omegaD * elapsed), s = std::sin(omegaD * elapsed);
            out[i] = derivative ? decay * ((omegaD * b - zeta * omega * a) * c - (omegaD * a + zeta * omega * b) * s)
                                : decay * (a * c + b * s);
        } else {
            const double b = velocity0_[i] + omega * a;
            out[i] = derivative ? decay * (b - omega * (a + b * elapsed)) : decay * (a + b * elapsed);
        }
    }
    return out;
}

MotionChannels MotionTrack::value(double now) const {
    if (!moving(now)) return to_;
    const auto offset = offsetAt(std::max(now - start_, 0.0), false);
    MotionChannels out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = to_[i] + offset[i];
    return out;
}

MotionChannels MotionTrack::velocity(double now) const {
    if (!moving(now)) return {};
    return offsetAt(std::max(now - start_, 0.0), true);
}

void MotionTrack::animate(const MotionChannels& target, double now, const Animation& curve) {
    const MotionChannels here = value(now);
    const MotionChannels speed = velocity(now);
    if (isInstant(curve)) return jump(target);
    from_ = here;
    to_ = target;
    curve_ = curve;
    start_ = now;
    velocity0_ = curve.kind == Animation::Kind::spring ? speed : MotionChannels{};
    active_ = true;
    if (curve.kind != Animation::Kind::spring) {
        settleAfter_ = from_ == to_ ? 0 : curve.duration;
    } else {
        // The oscillation stays inside its envelope; settled once the envelope is within tolerance.
        const auto [omega, zeta, omegaD] = springTerms(curve);
        double amplitude = 0;
        for (std::size_t i = 0; i < to_.size(); ++i) {
            const double a = from_[i] - to_[i];
            const double b = omegaD > 0 ? (velocity0_[i] + zeta * omega * a) / omegaD : velocity0_[i] + omega * a;
            amplitude = std::max(amplitude, omegaD > 0 ? std::hypot(a, b) : std::abs(a) + std::abs(b));
        }
        if (omegaD > 0) {
            settleAfter_ = amplitude <= tolerance_ ? 0 : std::log(amplitude / tolerance_) / (zeta * omega);
        } else {
            // e^(-ωt) (|A| + |B| t) falls below the tolerance: step until it does (bounded).
            double t = 0;
            while (t < 10 && std::exp(-omega * t) * amplitude * (1 + omega * t) > tolerance_) t += 1.0 / 240;
            settleAfter_ = t;
        }
    }
    if (settleAfter_ <= 0) jump(target);
}

} // namespace scrivet
