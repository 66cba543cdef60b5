/*
 * Plays one recording at a time, opening it on a worker queue and doing the rest on the main
 * queue. start() takes a new generation number and posts the open; opened() receives the result
 * and plays it, the ticker publishes the position, and finished() unloads at the end. Each
 * hand-over carries the generation of its start, and a stop() or a newer start() makes that number
 * stale, so late results fall away.
 */
#include "ScrivetMac/Dashboard/Pages/History/HistoryAudioPlayer.hpp"

#include "ScrivetMac/Controller/TakeHistory.hpp"

#include "Platform/Sound/AudioFilePlayer.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace scrivet {

std::string mmss(double seconds) {
    constexpr double most = std::numeric_limits<std::int32_t>::max();
    // 59.5 rounds to 60 and gives "1:00". The clamp comes before the cast because converting a
    // double that the integer type cannot hold is undefined.
    const double whole = std::isfinite(seconds) && seconds > 0 ? std::min(std::round(seconds), most) : 0.0;
    const auto n = static_cast<std::int64_t>(whole);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(n / 60), static_cast<long long>(n % 60));
    return text;
}

namespace {

void logFailure(const char* reason, const Uuid& id) {
    HistoryPlaybackTrace::logger().notice(std::string("playback failed reason=") + reason + " row=" +
                                          id.lowercaseString());
}

} // namespace

// What the worker made of a file: it was missing, did not open, or is open and paused at 0.
struct HistoryAudioPlayer::Opening {
    enum class Outcome { missing, undecodable, opened };
    Outcome outcome = Outcome::missing;
    std::unique_ptr<AudioFilePlayback> playback;
};

HistoryAudioPlayer::HistoryAudioPlayer(AudioFilePlayer& files, Clock& clock, MainQueue& mainQueue,
                                       std::shared_ptr<WorkQueue> opener)
    : files_(files), clock_(clock), mainQueue_(mainQueue), opener_(std::move(opener)) {}

HistoryAudioPlayer::~HistoryAudioPlayer() {
    wanted_->store(++generation_); // an open still queued is skipped, one under way let go
    // Hand-overs still waiting in the main queue find no player from here on.
    weak_.end();
    ticker_.reset();
    playback_.reset();
}

void HistoryAudioPlayer::publish(HistoryPlayerState next) {
    // An unchanged state is not announced, so a stop() with nothing loaded stays silent.
    if (next == current_) return;
    current_ = next;
    state_.set(std::move(next));
}

void HistoryAudioPlayer::start(const Uuid& id, const std::filesystem::path& file) {
    stop();
    // Read after stop(), which raises the number; a value taken before it would be stale at once.
    const auto generation = generation_;
    const auto weak = weak_.weak();
    // The worker gets pointers to the queue and the file player, never the player itself, which
    // may be gone by the time the job runs. Both must therefore outlive the queued work.
    MainQueue* mainQueue = &mainQueue_;
    AudioFilePlayer* files = &files_;
    // The end of file of this playback, from any thread, reaches the player only while it is the
    // loaded one.
    auto onFinished = [weak, mainQueue, generation] {
        mainQueue->post([weak, generation] {
            if (auto* self = weak.get()) self->finished(generation);
        });
    };
    opener_->post([files, file, id, wanted = wanted_, generation, weak, mainQueue, onFinished] {
        // Asked twice: before the disk is touched, and again after the open, which can take long
        // enough for the user to move on.
        const auto late = [&] { return wanted->load() != generation; };
        if (late()) return;
        // Shared so that the closure posted below stays copyable although Opening owns a
        // unique_ptr.
        auto opening = std::make_shared<Opening>();
        std::error_code error;
        // With the error_code this does not throw; a check that fails counts as a missing file.
        if (std::filesystem::exists(file, error)) {
            opening->playback = files->open(file, onFinished);
            opening->outcome = opening->playback ? Opening::Outcome::opened : Opening::Outcome::undecodable;
        }
        if (late()) return; // the playback goes here, unheard
        mainQueue->post([weak, id, generation, opening] {
            if (auto* self = weak.get()) self->opened(id, generation, std::move(*opening));
        });
    });
}

void HistoryAudioPlayer::opened(const Uuid& id, std::uint64_t generation, Opening opening) {
    if (generation != generation_) return; // superseded after the hand-over: released here
    switch (opening.outcome) {
    case Opening::Outcome::missing: return logFailure("missing-file", id);
    case Opening::Outcome::undecodable: return logFailure("decode", id);
    case Opening::Outcome::opened: break;
    }
    playback_ = std::move(opening.playback);
    // The row is published as loaded but paused first, since playing may fail; a failure then
    // unloads it again with an empty state.
    publish({id, false, 0, playback_->duration()});
    if (!playback_->play()) {
        logFailure("start", id);
        playback_.reset();
        publish({});
        return;
    }
    auto next = current_;
    next.isPlaying = true;
    publish(next);
    startTicker();
}

void HistoryAudioPlayer::playPause() {
    if (!playback_) return;
    auto next = current_;
    if (playback_->isPlaying()) {
        playback_->pause();
        ticker_.reset();
        next.isPlaying = false;
        publish(next);
        return;
    }
    playback_->play();
    next.isPlaying = true;
    publish(next);
    startTicker();
}

void HistoryAudioPlayer::stop() {
    // Both copies change together: the main thread compares generation_, the worker reads wanted_.
    wanted_->store(++generation_); // an open in flight is dropped
    ticker_.reset();
    playback_.reset();
    publish({});
}

void HistoryAudioPlayer::setScrubbing(bool editing) {
    isScrubbing_ = editing;
    if (editing || !playback_) return;
    // In a recording of 12.5 seconds, a drag to 14 ends at 12.5. The inner max keeps the upper
    // bound from falling below 0, which std::clamp does not allow.
    const double clamped = std::clamp(current_.position, 0.0, std::max(0.0, playback_->duration()));
    playback_->setCurrentTime(clamped);
    auto next = current_;
    next.position = clamped;
    publish(next);
}

// Only publishes the value; the recording is sought when setScrubbing(false) follows. NaN becomes
// 0 because it never equals itself, so publish() would take each repeat for a change.
void HistoryAudioPlayer::setPosition(double seconds) {
    auto next = current_;
    next.position = std::isfinite(seconds) ? seconds : 0.0;
    publish(next);
}

void HistoryAudioPlayer::startTicker() {
    // Assigning the new timer lets go of the former one, so a single ticker runs at a time.
    ticker_ = clock_.schedule(tickInterval, tickInterval, mainQueue_, [this] { tick(); });
}

void HistoryAudioPlayer::tick() {
    if (!playback_ || isScrubbing_ || !playback_->isPlaying()) return;
    auto next = current_;
    next.position = playback_->currentTime();
    publish(next);
}

void HistoryAudioPlayer::finished(std::uint64_t generation) {
    // If generation 3 ends just as start() moves on to 4, its notice arrives late and must not
    // stop the new recording.
    if (!playback_ || generation != generation_) return;
    stop();
}

} // namespace scrivet
