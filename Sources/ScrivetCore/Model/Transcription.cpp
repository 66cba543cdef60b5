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
    // An absent time writes no key at all, which the reader takes as none, so segments without
    // timing survive a round trip.
    if (segment.start) j["start"] = *segment.start;
    if (segment.end) j["end"] = *segment.end;
}

// Fields are assigned one at a time, so a throw midway leaves the earlier ones already
// overwritten; a caller should discard the segment on failure.
void from_json(const Json& j, TranscriptSegment& segment) {
    JsonField::requireObject(j, "segment");
    segment.text = JsonField::string(j, "text");
    segment.avgLogprob = JsonField::number(j, "avgLogprob");
    segment.noSpeechProb = JsonField::number(j, "noSpeechProb");
    segment.compressionRatio = JsonField::number(j, "compressionRatio");
    segment.start = JsonField::optionalNumber(j, "start");
    segment.end = JsonField::optionalNumber(j, "end");
}

void to_json(Json& j, const TranscribedWord& word) {
    j = Json::object();
    j["word"] = word.word;
    j["start"] = word.start;
    j["end"] = word.end;
}

void from_json(const Json& j, TranscribedWord& word) {
    JsonField::requireObject(j, "word");
    word.word = JsonField::string(j, "word");
    word.start = JsonField::number(j, "start");
    word.end = JsonField::number(j, "end");
}

// The two lists are converted element by element through the overloads above. An empty list
// becomes an empty array, which the reader accepts.
void to_json(Json& j, const Transcription& transcription) {
    j = Json::object();
    j["text"] = transcription.text;
    j["words"] = transcription.words;
    j["segments"] = transcription.segments;
    j["language"] = transcription.language;
    j["duration"] = transcription.duration;
}

void from_json(const Json& j, Transcription& transcription) {
    JsonField::requireObject(j, "transcription");
    transcription.text = JsonField::string(j, "text");
    const Json& words = JsonField::require(j, "words");
    const Json& segments = JsonField::require(j, "segments");
    // Both shapes are checked before either list is converted, so a wrong type is reported under
    // its field name as a decoding error rather than as the JSON library's own exception.
    if (!words.is_array()) throw ScrivetError::decoding("words: expected an array");
    if (!segments.is_array()) throw ScrivetError::decoding("segments: expected an array");
    // Each element goes through its own from_json, so one malformed word or segment fails the
    // whole transcription instead of being skipped.
    transcription.words = words.get<std::vector<TranscribedWord>>();
    transcription.segments = segments.get<std::vector<TranscriptSegment>>();
    transcription.language = JsonField::string(j, "language");
    transcription.duration = JsonField::number(j, "duration");
}

} // namespace scrivet
