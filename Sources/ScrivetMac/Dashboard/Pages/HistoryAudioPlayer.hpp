#pragma once
// The one player of the history's recordings, shared by the page's rows: at most one recording is
// loaded; its row shows play or pause, the position and the length. Failures are logged to the
// history log ("playback failed reason=missing-file|decode|start row=<id>"), never shown.
//
// States: unloaded (no id), playing (the ticker publishes the position every 50 ms of the clock) and
// paused. start() always passes through unloaded first; the end of the file unloads, unless it comes
// from a recording that has since been replaced.
//
// Thread safety: main thread only; the playback's end of file may come from any thread and is handed
// to the main queue.

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Observable.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

class AudioFilePlayback;
class AudioFilePlayer;
class MainQueue;

// Minutes and seconds of a playing time: "%d:%02d" of the seconds rounded half away from zero,
// minutes unfolded (3725 → "62:05"). Negative and non-finite values give "0:00"; values beyond what a
// 32-bit count of seconds holds are clamped to it.
std::string mmss(double seconds);

// What the rows read of the player.
struct HistoryPlayerState {
    std::optional<Uuid> currentID; // the loaded recording's row
    bool isPlaying = false;
    double position = 0; // seconds
    double duration = 0; // seconds
    bool operator==(const HistoryPlayerState&) const = default;
};

class HistoryAudioPlayer {
public:
    static constexpr Duration tickInterval = std::chrono::milliseconds(50);

    HistoryAudioPlayer(AudioFilePlayer& files, Clock& clock, MainQueue& mainQueue);
    ~HistoryAudioPlayer();
    HistoryAudioPlayer(const HistoryAudioPlayer&) = delete;
    HistoryAudioPlayer& operator=(const HistoryAudioPlayer&) = delete;

    // Announced at every change of the loaded row, the playing flag, the position or the length.
    Observable<HistoryPlayerState>& state() { return state_; }
    // The state, already the new one while a change is announced.
    const HistoryPlayerState& current() const { return current_; }
    bool isScrubbing() const { return isScrubbing_; }

    // Stops what is loaded, then loads the file and plays it as the row `id`.
    void start(const Uuid& id, const std::filesystem::path& file);
    // Pauses or resumes the loaded recording; nothing when none is loaded.
    void playPause();
    // Unloads and resets every published value.
    void stop();

    // The position slider: while the user drags, the ticker leaves the position alone and the dragged
    // value is published as it moves; when the drag ends the position is clamped to the recording's
    // length and the recording is sought there.
    void setScrubbing(bool editing);
    void setPosition(double seconds);

private:
    void startTicker();
    void tick();
    void finished(std::uint64_t generation);
    void publish(HistoryPlayerState next);

    AudioFilePlayer& files_;
    Clock& clock_;
    MainQueue& mainQueue_;
    Observable<HistoryPlayerState> state_;
    HistoryPlayerState current_;
    bool isScrubbing_ = false;
    std::unique_ptr<AudioFilePlayback> playback_;
    std::unique_ptr<Clock::Timer> ticker_;
    std::uint64_t generation_ = 0;       // of the loaded playback; an end of file of another is late
    std::shared_ptr<HistoryAudioPlayer*> self_; // held weakly by the end-of-file hand-over
};

} // namespace scrivet
