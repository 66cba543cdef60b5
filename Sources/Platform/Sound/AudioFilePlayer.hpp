#pragma once
// The playback seam of recorded audio files: a file is opened once, then played, paused and sought
// until it is let go. Each arrival at the end of the file is reported, from any thread.

#include <filesystem>
#include <functional>
#include <memory>

namespace scrivet {

// One opened recording. Destroying it stops its sound at once; `onFinished` is never called after the
// destructor has returned.
//
// Thread safety: the members are called from one thread (the owner's); only `onFinished` may come
// from another.
class AudioFilePlayback {
public:
    virtual ~AudioFilePlayback() = default;
    // The recording's length in seconds.
    virtual double duration() const = 0;
    // The playing position in seconds, 0 … duration().
    virtual double currentTime() const = 0;
    // Moves the position (clamped to 0 … duration()); keeps playing or paused as it was.
    virtual void setCurrentTime(double seconds) = 0;
    // Starts or resumes; false when the sound output refuses.
    virtual bool play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
};

// Thread safety: open() is called from one thread at a time.
class AudioFilePlayer {
public:
    virtual ~AudioFilePlayer() = default;
    // The recording of `file`, paused at 0; nothing when the file cannot be read or is no audio the
    // player knows. `onFinished` runs, on any thread, when playing reaches the end (once for each time
    // it does); the playback is then paused at its end.
    virtual std::unique_ptr<AudioFilePlayback> open(const std::filesystem::path& file,
                                                    std::function<void()> onFinished) = 0;
};

} // namespace scrivet
