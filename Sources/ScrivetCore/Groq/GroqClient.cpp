/*
 * Turns a finished reply into either a Transcription or a ScrivetError. The checks are strict
 * about the status and the outer JSON object, and lenient about everything inside it: the member
 * helpers report a wrong type just like an absent member, and parseTranscription then picks a
 * default or drops the item. Callers run validate first, because the parser does not see the
 * status.
 */
#include "ScrivetCore/Groq/GroqClient.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

// A member that is an array whose every element is an object; anything else counts as none.
const Json* arrayOfObjects(const Json& object, const char* key) {
    // The result points into `object` and is valid only as long as that document lives. One stray
    // element rejects the whole array: [{"word":"a"}, 3] gives null.
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return nullptr;
    for (const Json& element : *it)
        if (!element.is_object()) return nullptr;
    return &*it;
}

std::optional<double> numberMember(const Json& object, const char* key) {
    auto it = object.find(key);
    // Integers are accepted and widened to double, but a number inside a string, such as "1.5",
    // counts as missing.
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

const std::string* stringMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

} // namespace

void GroqClient::validate(const HttpResponseHead* response, std::string_view data) {
    if (response == nullptr) throw ScrivetError::network("no HTTP response");
    if (response->status >= 200 && response->status <= 299) return;
    throw ScrivetError::http(response->status, Text::isValidUTF8(data) ? std::string(data) : std::string());
}

Transcription GroqClient::parseTranscription(std::string_view body) {
    Json document;
    try {
        document = parseJson(body);
    } catch (const ScrivetError&) {
        throw ScrivetError::decoding("transcription response was not JSON");
    }
    // Valid JSON such as [] or "text" gets this far, and the member lookups below need an object.
    if (!document.is_object()) throw ScrivetError::decoding("transcription response was not JSON");

    Transcription result;
    if (const std::string* text = stringMember(document, "text")) result.text = Text::trimmed(*text);
    if (const std::string* language = stringMember(document, "language")) result.language = *language;
    result.duration = numberMember(document, "duration").value_or(0.0);

    if (const Json* words = arrayOfObjects(document, "words")) {
        for (const Json& element : *words) {
            const std::string* word = stringMember(element, "word");
            auto start = numberMember(element, "start");
            auto end = numberMember(element, "end");
            // A word is useful only with both of its times, so an incomplete one is dropped and
            // its neighbours stay.
            if (word && start && end) result.words.push_back({*word, *start, *end});
        }
    }
    if (const Json* segments = arrayOfObjects(document, "segments")) {
        for (const Json& element : *segments) {
            const std::string* text = stringMember(element, "text");
            // Only the text is essential to a segment. Missing scores get neutral values, and
            // missing times are stored as absent, which keeps them distinct from a real 0.
            if (!text) continue;
            TranscriptSegment segment;
            segment.text = *text;
            segment.avgLogprob = numberMember(element, "avg_logprob").value_or(0.0);
            segment.noSpeechProb = numberMember(element, "no_speech_prob").value_or(0.0);
            segment.compressionRatio = numberMember(element, "compression_ratio").value_or(1.0);
            segment.start = numberMember(element, "start");
            segment.end = numberMember(element, "end");
            result.segments.push_back(std::move(segment));
        }
    }
    return result;
}

} // namespace scrivet
