#pragma once
// The feedback-sound seam over libpulse. The four sounds are synthesized once (FeedbackSounds); each
// play opens a playback stream of its own (client "Velmora", media role "event") on a threaded main
// loop the player owns, writes the sound scaled by the volume, drains it and closes it. The context
// connects in the background: sounds asked for meanwhile wait for it. At most `maxPending` sounds wait
// or play at once; more are dropped. A server that cannot be reached drops the sound and logs once
// until a connection succeeds again; the next play tries to connect anew.

#include "Platform/Sound/SoundPlayer.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

// Thread safety: every member may be called from any thread.
class PulseSoundPlayer final : public SoundPlayer {
public:
    static constexpr std::size_t maxPending = 4;

    // Connects to `server` (a libpulse server string), or to the one the environment names.
    explicit PulseSoundPlayer(std::optional<std::string> server = std::nullopt);
    // Stops the main loop and closes every stream, played out or not.
    ~PulseSoundPlayer() override;
    PulseSoundPlayer(const PulseSoundPlayer&) = delete;
    PulseSoundPlayer& operator=(const PulseSoundPlayer&) = delete;

    void play(std::string_view name, float volume) override;

    // The sounds waiting for the server or playing now.
    std::size_t pending() const;

    struct Core; // the main loop, the context and the streams (PulseSoundPlayer.cpp)

private:
    std::unique_ptr<Core> core_;
};

} // namespace scrivet
