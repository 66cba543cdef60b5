#pragma once
// One utterance at a time of 16 kHz mono 16-bit speech turned into words: the engine behind the
// on-device recognizer, kept behind this interface so the recognizer's threading is tested on a fake.
//
// Thread safety: none; the recognizer calls it from its own thread only.

#include <cstdint>
#include <span>
#include <string>

namespace scrivet {

class SpeechDecoder {
public:
    virtual ~SpeechDecoder() = default;
    virtual void startUtterance() = 0;
    virtual void process(std::span<const std::int16_t> samples) = 0;
    // The best words so far of the running utterance ("" when none).
    virtual std::string hypothesis() = 0;
    // Ends the running utterance and answers its final words.
    virtual std::string endUtterance() = 0;
};

} // namespace scrivet
