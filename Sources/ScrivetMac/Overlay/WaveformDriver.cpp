#include "ScrivetMac/Overlay/WaveformDriver.hpp"

#include <chrono>

namespace scrivet {

WaveformDriver::WaveformDriver() : history_(32) {}

const PhraseFall::Rows& WaveformDriver::rows(Date date) {
    main_.assertOnSequence("WaveformDriver::rows");
    const double dt = lastDate_ ? std::chrono::duration<double>(date - *lastDate_).count() : 1.0 / 60;
    if (!(dt >= 0.004)) return cached_;
    lastDate_ = date;
    // A stall (hidden overlay, busy machine) counts as one ordinary frame: the fall never jumps.
    history_.push(currentLevel, dt > 0.09 ? 1.0 / 60 : dt);
    history_.rows(12, cached_);
    return cached_;
}

} // namespace scrivet
