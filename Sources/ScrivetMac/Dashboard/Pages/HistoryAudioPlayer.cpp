/*
 * Plays one recording at a time and publishes its state (which take, playing or not, position,
 * duration) to the rows. Starting always stops the previous clip first; from then on a repeating
 * ticker copies the playback position into the state until pause, stop or the clip's end. The end
 * is reported through the main queue and checked against a generation number, so a late report
 * cannot stop a newer clip.
 */
#include "ScrivetMac/Dashboard/Pages/HistoryAudioPlayer.hpp"

#include "ScrivetMac/Controller/TakeHistory.hpp"

#include "Platform/Sound/AudioFilePlayer.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace scrivet {

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60". Minutes run past
// an hour: 3600 gives "60:00". Negative, infinite and NaN values give "0:00", and the cap keeps
// the cast to an integer in range.
std::string mmss(double seconds) {
    constexpr double most = std::numeric_limits<std::int32_t>::max();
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

HistoryAudioPlayer::HistoryAudioPlayer(AudioFilePlayer& files, Clock& clock, MainQueue& mainQueue)
    : files_(files), clock_(clock), mainQueue_(mainQueue), self_(std::make_shared<HistoryAudioPlayer*>(this)) {}

// The ticker's callback holds a bare pointer to the player, so it has to go before the members it
// reads.
HistoryAudioPlayer::~HistoryAudioPlayer() {
    *self_ = nullptr;
    ticker_.reset();
    playback_.reset();
}

// An equal state is not announced, which spares a redraw.
void HistoryAudioPlayer::publish(HistoryPlayerState next) {
    if (next == current_) return;
    current_ = next;
    state_.set(std::move(next));
}

void HistoryAudioPlayer::start(const Uuid& id, const std::filesystem::path& file) {
    stop();
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        logFailure("missing-file", id);
        return;
    }
    // If clip 4 is started while the end of clip 3 is still queued, that report carries 3 and is
    // ignored.
    const auto generation = ++generation_;
    std::weak_ptr<HistoryAudioPlayer*> weak = self_;
    MainQueue* mainQueue = &mainQueue_;
    auto playback = files_.open(file, [weak, mainQueue, generation] {
        mainQueue->post([weak, generation] {
            if (auto self = weak.lock(); self && *self) (*self)->finished(generation);
        });
    });
    if (!playback) {
        logFailure("decode", id);
        return;
    }
    playback_ = std::move(playback);
    // Published as paused first, so a failed start has only to clear it.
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
    ticker_.reset();
    playback_.reset();
    publish({});
}

// A drag moves just the published position; the audio seeks once, on release. With a 60 second
// clip, a release at 75 seeks to 60.
void HistoryAudioPlayer::setScrubbing(bool editing) {
    isScrubbing_ = editing;
    if (editing || !playback_) return;
    const double clamped = std::clamp(current_.position, 0.0, std::max(0.0, playback_->duration()));
    playback_->setCurrentTime(clamped);
    auto next = current_;
    next.position = clamped;
    publish(next);
}

void HistoryAudioPlayer::setPosition(double seconds) {
    auto next = current_;
    next.position = std::isfinite(seconds) ? seconds : 0.0;
    publish(next);
}

void HistoryAudioPlayer::startTicker() {
    ticker_ = clock_.schedule(tickInterval, tickInterval, mainQueue_, [this] { tick(); });
}

void HistoryAudioPlayer::tick() {
    // Skipped during a drag, or the slider would jump back to the playing position.
    if (!playback_ || isScrubbing_ || !playback_->isPlaying()) return;
    auto next = current_;
    next.position = playback_->currentTime();
    publish(next);
}

void HistoryAudioPlayer::finished(std::uint64_t generation) {
    if (!playback_ || generation != generation_) return;
    stop();
}

} // namespace scrivet
