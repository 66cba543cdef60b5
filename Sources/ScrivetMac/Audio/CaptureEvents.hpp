#pragma once
// What capture hands the journal and the realtime sender: runs of canonical samples, the splice of a
// Bluetooth hand-over, and the end of a pending hand-over without a splice.

#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

namespace scrivet {

struct CaptureAudioEvent {
    std::vector<float> samples;
    std::uint64_t monotonicStartNanos = 0; // host time of the first sample
    bool operator==(const CaptureAudioEvent&) const = default;
};

struct CaptureSpliceEvent {
    std::uint64_t toFrame = 0;         // built-in head samples kept ahead of the headset audio
    std::int64_t cutoverNanos = 0;     // host time of the first headset buffer
    std::vector<float> composedSamples; // the whole take after the splice; replaces everything before
    bool operator==(const CaptureSpliceEvent&) const = default;
};

struct CaptureBridgeResolvedEvent {
    bool operator==(const CaptureBridgeResolvedEvent&) const = default;
};

using CaptureDurabilityEvent = std::variant<CaptureAudioEvent, CaptureSpliceEvent, CaptureBridgeResolvedEvent>;
using CaptureEventSink = std::function<void(const CaptureDurabilityEvent&)>;

} // namespace scrivet
