#pragma once
// The playback seam of recorded audio files over libpulse. A file is read whole (at most
// `maxFileBytes`) and decoded when it is opened: a RIFF/WAVE file of 16-bit mono PCM as it is, anything
// else through the clip decoder the owner gives (the AAC clips of the history, decoded to canonical
// WAV). Each opened recording plays as one stream (client "Velmora", role "music") on a threaded main
// loop the player owns; the context connects in the background when the first file is opened, and again
// after it failed. play() refuses while the server is known to be unreachable.
//
// The position is the stream's played time (latency included) from the last seek; the end of the file
// is the drain of its last sample, reported once, on the main loop's thread.

#include "Platform/Sound/AudioFilePlayer.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// Thread safety: open() and every member of an opened playback may be called from any one thread at a
// time; onFinished comes from the main loop's thread.
class PulseAudioFilePlayer final : public AudioFilePlayer {
public:
    // Larger files are refused unread: 35 minutes of 16 kHz 16-bit mono.
    static constexpr std::size_t maxFileBytes = 64u << 20;
    // The canonical WAV of a file that is no WAV, or nothing when it cannot be decoded.
    using ClipDecoder = std::function<std::optional<std::string>(std::string_view clip)>;

    // Connects to `server` (a libpulse server string), or to the one the environment names.
    explicit PulseAudioFilePlayer(ClipDecoder decodeClip, std::optional<std::string> server = std::nullopt);
    // Every playback must have gone first.
    ~PulseAudioFilePlayer() override;
    PulseAudioFilePlayer(const PulseAudioFilePlayer&) = delete;
    PulseAudioFilePlayer& operator=(const PulseAudioFilePlayer&) = delete;

    std::unique_ptr<AudioFilePlayback> open(const std::filesystem::path& file, std::function<void()> onFinished) override;

    struct Core; // the main loop and the context (PulseAudioFilePlayer.cpp)

private:
    ClipDecoder decodeClip_;
    std::shared_ptr<Core> core_;
};

} // namespace scrivet
