/*
 * Turns a stream of audio buffers into idle prompts, idle and session stops and a session warning,
 * measuring time in samples received rather than by a clock. The RMS overload of `onBuffer` judges
 * whether a buffer is speech, using a noise floor drawn from recent readings, and hands the
 * verdict to the boolean overload, which advances the counters. Events from one buffer come out in
 * the order their thresholds were crossed. A terminal event closes the list, and later calls
 * return nothing.
 */
#include "ScrivetCore/Audio/ListenWatchdog.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scrivet {

namespace {

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

// 1.5 seconds at 16,000 Hz gives 24,000. Negative durations become 0; NaN or oversized ones become
// `never`, which only a saturated counter can reach.
std::int64_t samplesFor(double seconds, std::int64_t sampleRate) {
    const double exact = std::round(seconds * double(sampleRate)); // halves away from zero
    if (!(exact < 9223372036854775808.0)) return never;             // 2^63, and not-a-number
    return std::max<std::int64_t>(0, exact < -9223372036854775808.0 ? 0 : static_cast<std::int64_t>(exact));
}

// Counters past the 64-bit range stay at its end instead of wrapping.
std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? never : sum;
}

// `offset` is the threshold's distance in samples from the start of the buffer; `rank` settles
// ties in favour of session events.
struct Pending {
    std::int64_t offset;
    int rank; // 0 for session events, 1 for idle events
    ListenWatchdogEvent event;
};

} // namespace

bool ListenWatchdogEvent::isTerminal() const {
    return std::holds_alternative<IdleStop>(value) || std::holds_alternative<SessionStop>(value);
}

ListenWatchdog::ListenWatchdog(const ListenWatchdogParameters& parameters)
    : idleStopThreshold_(samplesFor(parameters.idleStopSeconds, parameters.sampleRate)),
      sessionWarnThreshold_(samplesFor(parameters.sessionWarnSeconds, parameters.sampleRate)),
      sessionStopThreshold_(samplesFor(parameters.sessionStopSeconds, parameters.sampleRate)),
      speechDebounceThreshold_(samplesFor(parameters.speechDebounceSeconds, parameters.sampleRate)),
      floorWindow_(samplesFor(10, parameters.sampleRate)) {
    for (const double seconds : parameters.idlePromptSeconds)
        promptThresholds_.push_back(samplesFor(seconds, parameters.sampleRate));
}

// Finds the level below or at which a tenth of the recent samples lie, weighting each reading by
// its length. With 50 samples at 0.01 and 950 at 0.02, the tenth is 100 samples, so the floor is
// 0.02.
float ListenWatchdog::noiseFloor() {
    sorted_.assign(readings_.begin(), readings_.end());
    std::sort(sorted_.begin(), sorted_.end(), [](const Reading& a, const Reading& b) { return a.rms < b.rms; });
    std::int64_t total = 0;
    for (const auto& reading : sorted_) total = plus(total, reading.samples);
    std::int64_t running = 0;
    for (const auto& reading : sorted_) {
        running = plus(running, reading.samples);
        // running × 10 ≥ total, without overflowing the product
        if (running >= total / 10 + (total % 10 != 0)) return reading.rms;
    }
    return sorted_.empty() ? 0.0f : sorted_.back().rms;
}

std::vector<ListenWatchdogEvent> ListenWatchdog::onBuffer(float rms, std::int64_t sampleCount) {
    if (terminal_ || sampleCount <= 0) return {};
    // The session counter is advanced later, by the boolean overload, so the buffer's end is
    // worked out here.
    const std::int64_t end = plus(sessionSamples_, sampleCount);
    std::erase_if(readings_, [&](const Reading& r) { return r.end <= end - floorWindow_; });
    // NaN must not reach the readings: the sort in `noiseFloor` needs levels that compare
    // consistently.
    const float level = std::isfinite(rms) && rms > 0 ? rms : 0.0f;
    readings_.push_back({level, sampleCount, end});
    const float floor = noiseFloor();
    const bool speech = level >= absoluteSpeechRMS || (level >= relativeMinRMS && level >= floor * relativeFactor);
    return onBuffer(speech, sampleCount);
}

std::vector<ListenWatchdogEvent> ListenWatchdog::onBuffer(bool isSpeech, std::int64_t sampleCount) {
    if (terminal_ || sampleCount <= 0) return {};
    std::vector<Pending> pending;
    const std::int64_t oldSession = sessionSamples_;
    sessionSamples_ = plus(sessionSamples_, sampleCount);

    if (isSpeech) {
        const std::int64_t oldSpeech = speechSamples_;
        speechSamples_ = plus(speechSamples_, sampleCount);
        if (speechSamples_ < speechDebounceThreshold_) {
            // Not yet confirmed: still silence, but no idle event comes from this buffer.
            silentSamples_ = plus(silentSamples_, sampleCount);
        } else {
            // Clearing is announced only if a prompt was given. With a debounce of 4,000 and 3,000
            // samples of speech before, it falls at offset 1,000.
            if (promptLevel_ >= 1)
                pending.push_back({std::max<std::int64_t>(0, speechDebounceThreshold_ - oldSpeech), 1,
                                   ListenWatchdogEvent::idleCleared()});
            silentSamples_ = 0;
            promptLevel_ = 0;
        }
    } else {
        // A single buffer without speech restarts the debounce from zero.
        speechSamples_ = 0;
        const std::int64_t oldSilent = silentSamples_;
        silentSamples_ = plus(silentSamples_, sampleCount);
        // One long buffer can cross several thresholds, hence a loop. Silence also grows during
        // unconfirmed speech, so a threshold may already be behind: 1,000 against 1,200 gives
        // offset −200, which sorts first.
        while (promptLevel_ < static_cast<std::int64_t>(promptThresholds_.size()) &&
               silentSamples_ >= promptThresholds_[static_cast<std::size_t>(promptLevel_)]) {
            const std::int64_t threshold = promptThresholds_[static_cast<std::size_t>(promptLevel_)];
            pending.push_back({threshold - oldSilent, 1, ListenWatchdogEvent::idlePrompt(promptLevel_ + 1)});
            ++promptLevel_;
        }
        if (silentSamples_ >= idleStopThreshold_)
            pending.push_back({idleStopThreshold_ - oldSilent, 1, ListenWatchdogEvent::idleStop()});
    }

    if (!warned_ && sessionSamples_ >= sessionWarnThreshold_) {
        warned_ = true;
        pending.push_back({sessionWarnThreshold_ - oldSession, 0, ListenWatchdogEvent::sessionWarning()});
    }
    // No flag is needed as for the warning, because a stop ends all further processing.
    if (sessionSamples_ >= sessionStopThreshold_)
        pending.push_back({sessionStopThreshold_ - oldSession, 0, ListenWatchdogEvent::sessionStop()});

    // Stability keeps prompts in rising order when offset and rank are equal, with an idle stop
    // after them.
    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.rank < b.rank;
    });
    std::vector<ListenWatchdogEvent> events;
    for (auto& p : pending) {
        events.push_back(std::move(p.event));
        // Whatever sorts after a terminal event is dropped: an idle stop at 200 suppresses a
        // session warning at 500.
        if (events.back().isTerminal()) {
            terminal_ = true;
            break;
        }
    }
    return events;
}

} // namespace scrivet
