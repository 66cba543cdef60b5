#pragma once
// Watches one take's capture buffers and turns their levels into prompts and stops: idle prompts after
// 30, 60 and 90 s of silence, a stop after 120 s of silence, a warning at 18 minutes and a stop at the
// 20-minute take limit. Speech counts only once it has lasted 0.3 s (a cough does not reset the
// silence). A buffer is speech at an absolute level, or well above the recent noise floor (the
// sample-weighted 10th percentile of the last ten seconds' levels).
//
// Thread safety: none of its own. One instance per take, fed by one thread at a time (the capture
// callback); its owner guards the reference.

#include <cstdint>
#include <variant>
#include <vector>

namespace scrivet {

struct ListenWatchdogParameters {
    std::int64_t sampleRate = 16000;
    std::vector<double> idlePromptSeconds{30, 60, 90};
    double idleStopSeconds = 120;
    double sessionWarnSeconds = 1080;
    double sessionStopSeconds = 1200;
    double speechDebounceSeconds = 0.3;

    static ListenWatchdogParameters defaults() { return {}; }
    bool operator==(const ListenWatchdogParameters&) const = default;
};

struct ListenWatchdogEvent {
    struct IdlePrompt {
        std::int64_t level = 1; // counted from 1
        bool operator==(const IdlePrompt&) const = default;
    };
    struct IdleCleared {
        bool operator==(const IdleCleared&) const = default;
    };
    struct IdleStop {
        bool operator==(const IdleStop&) const = default;
    };
    struct SessionWarning {
        bool operator==(const SessionWarning&) const = default;
    };
    struct SessionStop {
        bool operator==(const SessionStop&) const = default;
    };
    std::variant<IdlePrompt, IdleCleared, IdleStop, SessionWarning, SessionStop> value;

    static ListenWatchdogEvent idlePrompt(std::int64_t level) { return {IdlePrompt{level}}; }
    static ListenWatchdogEvent idleCleared() { return {IdleCleared{}}; }
    static ListenWatchdogEvent idleStop() { return {IdleStop{}}; }
    static ListenWatchdogEvent sessionWarning() { return {SessionWarning{}}; }
    static ListenWatchdogEvent sessionStop() { return {SessionStop{}}; }

    // idleStop and sessionStop end the watchdog.
    bool isTerminal() const;
    bool operator==(const ListenWatchdogEvent&) const = default;
};

class ListenWatchdog {
public:
    static constexpr float absoluteSpeechRMS = 0.012f;
    static constexpr float relativeMinRMS = 0.003f;
    static constexpr float relativeFactor = 4.0f;

    struct Reading {
        float rms = 0;
        std::int64_t samples = 0;
        std::int64_t end = 0; // take position, in samples, at the end of the buffer
    };

    // Thresholds are the seconds × sampleRate rounded half away from zero; a value that is not a finite
    // number, or beyond the 64-bit range, never fires, and a negative one fires at once.
    explicit ListenWatchdog(const ListenWatchdogParameters& parameters = ListenWatchdogParameters::defaults());

    // Decides whether the buffer is speech from its level (not finite or not above 0 counts as 0),
    // then counts it as below. Nothing happens for a count of 0 or less, or once finished.
    std::vector<ListenWatchdogEvent> onBuffer(float rms, std::int64_t sampleCount);
    // Counts a buffer whose speech decision is made; the events it caused, ordered by where in the
    // buffer each threshold fell (session events before idle events at the same place), up to and
    // including the first stop, after which the watchdog is finished and answers nothing.
    std::vector<ListenWatchdogEvent> onBuffer(bool isSpeech, std::int64_t sampleCount);

    const std::vector<std::int64_t>& promptThresholds() const { return promptThresholds_; }
    std::int64_t idleStopThreshold() const { return idleStopThreshold_; }
    std::int64_t sessionWarnThreshold() const { return sessionWarnThreshold_; }
    std::int64_t sessionStopThreshold() const { return sessionStopThreshold_; }
    std::int64_t speechDebounceThreshold() const { return speechDebounceThreshold_; }
    std::int64_t floorWindow() const { return floorWindow_; }
    const std::vector<Reading>& readings() const { return readings_; }
    std::int64_t silentSamples() const { return silentSamples_; }
    std::int64_t sessionSamples() const { return sessionSamples_; }
    std::int64_t speechSamples() const { return speechSamples_; }
    std::int64_t promptLevel() const { return promptLevel_; }
    bool warned() const { return warned_; }
    bool terminal() const { return terminal_; }

private:
    float noiseFloor();

    std::vector<std::int64_t> promptThresholds_;
    std::int64_t idleStopThreshold_ = 0;
    std::int64_t sessionWarnThreshold_ = 0;
    std::int64_t sessionStopThreshold_ = 0;
    std::int64_t speechDebounceThreshold_ = 0;
    std::int64_t floorWindow_ = 0;
    std::vector<Reading> readings_;
    std::int64_t silentSamples_ = 0;
    std::int64_t sessionSamples_ = 0;
    std::int64_t speechSamples_ = 0;
    std::int64_t promptLevel_ = 0;
    bool warned_ = false;
    bool terminal_ = false;
    std::vector<Reading> sorted_; // scratch of noiseFloor(), kept to reuse its storage
};

} // namespace scrivet
