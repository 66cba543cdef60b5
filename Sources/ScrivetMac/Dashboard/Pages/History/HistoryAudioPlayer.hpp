#pragma once
// The one player of the history's recordings, shared by the page's rows: at most one recording is
// loaded; its row shows play or pause, the position and the length. Failures are logged to the
// history log ("playback failed reason=missing-file|decode|start row=<id>"), never shown.
//
// States: unloaded (no id), playing (the ticker publishes the position every 50 ms of the clock) and
// paused. start() always passes through unloaded first; the end of the file unloads, unless it comes
// from a recording that has since been replaced.
//
// A recording is opened (read whole and decoded, seconds for a long AAC clip) on the player's own
// worker queue, never on the main thread; the opened playback comes back to the main queue and
// plays there. Meanwhile nothing is loaded, so the row keeps its play button. A newer start(), a
// stop() or the player's end drops the open in flight: one not begun is skipped, one that returns
// late is released on the worker, or on the main queue when the drop came after it was handed over,
// and nothing of it is logged. Where the player holds the worker's last reference (the application's
// serial queue), its end waits for an open under way, which the reader's and decoder's limits bound.
//
// Thread safety: main thread only; the playback's end of file may come from any thread and is handed
// to the main queue; the opening runs on the worker and hands its result to the main queue.

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Observable.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

class AudioFilePlayback;
class AudioFilePlayer;
class MainQueue;
class WorkQueue;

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

    // `opener` is the worker where recordings are opened, one at a time; the player holds it to its end.
    HistoryAudioPlayer(AudioFilePlayer& files, Clock& clock, MainQueue& mainQueue, std::shared_ptr<WorkQueue> opener);
    ~HistoryAudioPlayer();
    HistoryAudioPlayer(const HistoryAudioPlayer&) = delete;
    HistoryAudioPlayer& operator=(const HistoryAudioPlayer&) = delete;

    // Announced at every change of the loaded row, the playing flag, the position or the length.
    Observable<HistoryPlayerState>& state() { return state_; }
    // The state, already the new one while a change is announced.
    const HistoryPlayerState& current() const { return current_; }
    bool isScrubbing() const { return isScrubbing_; }

    // Stops what is loaded, then opens the file on the worker and plays it as the row `id` once it is
    // open, unless another start() or a stop() came meanwhile.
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
    struct Opening; // what the worker made of a file (HistoryAudioPlayer.cpp)

    void opened(const Uuid& id, std::uint64_t generation, Opening opening);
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
    // Of the last start() or stop(): an open or an end of file of an older one is late. The worker
    // reads the shared copy to skip or release an open nobody waits for any more.
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> wanted_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<WorkQueue> opener_;
    WeakFactory<HistoryAudioPlayer> weak_{this}; // last: handed to the opening and end-of-file hand-overs
};

} // namespace scrivet
