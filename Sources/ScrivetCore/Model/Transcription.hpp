#pragma once
// Values of a recognition result that cross the recognition provider seam.

#include "ScrivetCore/Support/Json.hpp"

#include <optional>
#include <string>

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

} // namespace scrivet
