// JSON form of the recognition result values.

#include "ScrivetCore/Model/Transcription.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

void to_json(Json& j, const TranscriptSegment& segment) {
    j = Json::object();
    j["text"] = segment.text;
    j["avgLogprob"] = segment.avgLogprob;
    j["noSpeechProb"] = segment.noSpeechProb;
    j["compressionRatio"] = segment.compressionRatio;
    if (segment.start) j["start"] = *segment.start;
    if (segment.end) j["end"] = *segment.end;
}

void from_json(const Json& j, TranscriptSegment& segment) {
    JsonField::requireObject(j, "segment");
    segment.text = JsonField::string(j, "text");
    segment.avgLogprob = JsonField::number(j, "avgLogprob");
    segment.noSpeechProb = JsonField::number(j, "noSpeechProb");
    segment.compressionRatio = JsonField::number(j, "compressionRatio");
    segment.start = JsonField::optionalNumber(j, "start");
    segment.end = JsonField::optionalNumber(j, "end");
}

} // namespace scrivet
