#pragma once
// The feedback-sound seam: short sounds played by name, without waiting for them.

#include <string_view>

namespace scrivet {

// The names of the feedback sounds the take controller plays.
namespace FeedbackSoundName {
inline constexpr std::string_view tink = "Tink";   // a take armed, a mode flash
inline constexpr std::string_view funk = "Funk";   // a failure
inline constexpr std::string_view morse = "Morse"; // a provisional insert
inline constexpr std::string_view pop = "Pop";     // a stop, a cancel, a prompt
} // namespace FeedbackSoundName

// Plays a short named feedback sound at a volume 0…1; never blocks the caller, never throws.
// An unknown name is ignored (logged at debug level).
// Thread safety: play() may be called from any thread.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(std::string_view name, float volume) = 0;
};

} // namespace scrivet
