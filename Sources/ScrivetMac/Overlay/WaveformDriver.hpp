#pragma once
// Drives the phrase fall once per display frame from the controller's input level: a step of the
// frame's length (one ordinary frame after a stall), the rows of the last frame for frames closer than
// 4 ms. One driver per listening phase: a new phase starts from an empty history.
//
// Thread safety: main thread only.

#include "ScrivetCore/Audio/PhraseFall.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <optional>

namespace scrivet {

class WaveformDriver {
public:
    double currentLevel = 0;

    WaveformDriver();
    // Advances the history to the frame's date and answers the rows to draw.
    const PhraseFall::Rows& rows(Date date);
    const PhraseFallHistory& history() const { return history_; }

private:
    PhraseFallHistory history_;
    std::optional<Date> lastDate_;
    PhraseFall::Rows cached_;
    SequenceChecker main_;
};

} // namespace scrivet
