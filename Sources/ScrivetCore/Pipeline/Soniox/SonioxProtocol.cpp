/*
 * Builds the opening configuration message, turns each incoming text message into one of three
 * frame kinds, and converts tokens and results to and from their stored JSON. Decoding is lenient
 * about single fields: the small readers turn a missing or wrongly typed member into an absent
 * value, and decode gives a malformed frame only when the message as a whole fits neither an error
 * nor a result. The stored form uses camel-case keys where the service uses snake-case ones, so
 * neither reader can stand in for the other.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxProtocol.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace scrivet {

namespace {


// A JSON number as a whole 64-bit integer: fractions truncate toward zero; anything else, and a
// number that is not finite or lies outside the signed 64-bit range, is absent.
std::optional<std::int64_t> intValue(const Json* value) {
    if (value == nullptr) return std::nullopt;
    // The library counts unsigned values as integers too, so they are excluded here and get a
    // range check of their own. Read directly as signed, 2^63 would turn negative.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    if (value->is_number_float()) {
        // 12.9 gives 12 and -12.9 gives -12. NaN and infinities pass through trunc unchanged and
        // are rejected by the next check.
        const double raw = std::trunc(value->get<double>());
        // 2^63 is exactly representable; every double below it and at or above -2^63 converts.
        if (!std::isfinite(raw) || raw >= 9223372036854775808.0 || raw < -9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    return std::nullopt;
}

// Whole numbers are accepted and widened to double; a number inside a string is not parsed.
std::optional<double> doubleValue(const Json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double raw = value->get<double>();
    if (!std::isfinite(raw)) return std::nullopt;
    return raw;
}

// The pointer refers into the given object, so it is usable only while that object lives
// unchanged. A key holding JSON null still gives a non-null pointer, which the typed readers then
// treat as absent.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringValue(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// No field is mandatory. Missing text reads as empty, and a missing or non-boolean is_final reads
// as false, so a token counts as final only when the service says so explicitly.
SonioxToken readToken(const Json& object) {
    SonioxToken token;
    token.text = stringValue(member(object, "text")).value_or("");
    token.startMs = intValue(member(object, "start_ms"));
    token.endMs = intValue(member(object, "end_ms"));
    token.confidence = doubleValue(member(object, "confidence"));
    const Json* isFinal = member(object, "is_final");
    token.isFinal = isFinal != nullptr && isFinal->is_boolean() && isFinal->get<bool>();
    token.language = stringValue(member(object, "language"));
    return token;
}

} // namespace

// The returned text contains the API key as given, so handle it as a secret.
std::string SonioxConfig::messageJSON(std::string_view apiKey) const {
    Json message = Json::object();
    message["api_key"] = std::string(apiKey);
    message["audio_format"] = std::string(audioFormat);
    if (context && !context->terms.empty()) message["context"] = Json{{"terms", context->terms}};
    message["enable_endpoint_detection"] = false;
    // Both language flags travel only with hints: with an empty hint list they are left out, even
    // when set to true.
    if (!languageHints.empty()) {
        message["enable_language_identification"] = enableLanguageIdentification;
        message["language_hints"] = languageHints;
        message["language_hints_strict"] = strictHints;
    }
    message["model"] = std::string(model);
    message["num_channels"] = numChannels;
    message["sample_rate"] = sampleRate;
    return message.dump();
}

SonioxFrame SonioxProtocol::decode(std::string_view bytes) {
    Json document;
    try {
        document = parseJson(bytes);
    } catch (const ScrivetError&) {
        return SonioxMalformedFrame{};
    }
    if (!document.is_object()) return SonioxMalformedFrame{};

    // Looked for before the tokens, so a message with both is an error. A code that does not read
    // as an integer, such as the string "402", is ignored and decoding goes on to the tokens.
    if (const auto code = intValue(member(document, "error_code"))) {
        SonioxErrorFrame error;
        error.code = *code;
        error.message = stringValue(member(document, "error_message")).value_or("");
        error.type = SonioxProviderErrorTypes::classify(stringValue(member(document, "error_type")));
        return error;
    }

    const Json* tokens = member(document, "tokens");
    const Json* finished = member(document, "finished");
    if (tokens != nullptr && tokens->is_array()) {
        bool allObjects = true;
        for (const auto& element : *tokens) allObjects = allObjects && element.is_object();
        // One element that is not an object rules out the whole array instead of being skipped, so
        // a partial token list is not passed off as complete.
        if (allObjects) {
            SonioxResultFrame frame;
            frame.tokens.reserve(tokens->size());
            for (const auto& element : *tokens) frame.tokens.push_back(readToken(element));
            frame.finalAudioProcMs = intValue(member(document, "final_audio_proc_ms"));
            frame.finished = finished != nullptr && finished->is_boolean() && finished->get<bool>();
            return frame;
        }
    }
    // Reached when the tokens are absent, not an array or mixed. Any boolean is enough here:
    // {"finished": false} gives a result frame without tokens, not a malformed one.
    if (finished != nullptr && finished->is_boolean()) {
        SonioxResultFrame frame;
        frame.finalAudioProcMs = intValue(member(document, "final_audio_proc_ms"));
        frame.finished = finished->get<bool>();
        return frame;
    }
    return SonioxMalformedFrame{};
}

// Absent optionals are left out, not written as null.
void to_json(Json& j, const SonioxToken& token) {
    j = Json::object();
    j["text"] = token.text;
    if (token.startMs) j["startMs"] = *token.startMs;
    if (token.endMs) j["endMs"] = *token.endMs;
    // JSON has no form for NaN or infinity, and the library would write null in their place.
    if (token.confidence) j["confidence"] = requireFinite(*token.confidence, "confidence");
    j["isFinal"] = token.isFinal;
    if (token.language) j["language"] = *token.language;
}

void from_json(const Json& j, SonioxToken& token) {
    JsonField::requireObject(j, "SonioxToken");
    token.text = JsonField::string(j, "text");
    token.startMs = JsonField::optionalInteger(j, "startMs");
    token.endMs = JsonField::optionalInteger(j, "endMs");
    token.confidence = JsonField::optionalNumber(j, "confidence");
    token.isFinal = JsonField::boolean(j, "isFinal");
    token.language = JsonField::optionalString(j, "language");
}

void to_json(Json& j, const SonioxResultFrame& frame) {
    j = Json::object();
    j["tokens"] = frame.tokens;
    if (frame.finalAudioProcMs) j["finalAudioProcMs"] = *frame.finalAudioProcMs;
    j["finished"] = frame.finished;
}

void from_json(const Json& j, SonioxResultFrame& frame) {
    JsonField::requireObject(j, "SonioxResultFrame");
    const Json& tokens = JsonField::require(j, "tokens");
    if (!tokens.is_array()) throw ScrivetError::decoding("tokens: expected an array");
    // The caller may pass a frame already in use; without this its old tokens would stay in front
    // of the new ones.
    frame.tokens.clear();
    for (const auto& element : tokens) frame.tokens.push_back(element.get<SonioxToken>());
    frame.finalAudioProcMs = JsonField::optionalInteger(j, "finalAudioProcMs");
    frame.finished = JsonField::boolean(j, "finished");
}

} // namespace scrivet
