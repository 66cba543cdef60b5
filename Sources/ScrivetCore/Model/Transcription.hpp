#pragma once
// Values of a recognition result that cross the recognition provider seam.

#include "ScrivetCore/Support/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace scrivet {

// One segment of a recognition result.
struct TranscriptSegment {
    std::string text;
    double avgLogprob = 0.0;       // mean log-probability of the segment's tokens
    double noSpeechProb = 0.0;     // probability that the segment holds no speech
    double compressionRatio = 0.0;
    std::optional<double> start;   // seconds from the start of the audio
    std::optional<double> end;
    bool operator==(const TranscriptSegment&) const = default;
};

// Keys are the field names; "start" and "end" are left out when absent and may be null.
void to_json(Json& j, const TranscriptSegment& segment);
void from_json(const Json& j, TranscriptSegment& segment);

// One recognised word with its timing in seconds.
struct TranscribedWord {
    std::string word;
    double start = 0.0;
    double end = 0.0;
    bool operator==(const TranscribedWord&) const = default;
};

// A recognition result.
struct Transcription {
    std::string text;
    std::vector<TranscribedWord> words;
    std::vector<TranscriptSegment> segments;
    std::string language;
    double duration = 0.0; // seconds
    bool operator==(const Transcription&) const = default;
};

// Keys are the field names, all required.
void to_json(Json& j, const TranscribedWord& word);
void from_json(const Json& j, TranscribedWord& word);
void to_json(Json& j, const Transcription& transcription);
void from_json(const Json& j, Transcription& transcription);

} // namespace scrivet
