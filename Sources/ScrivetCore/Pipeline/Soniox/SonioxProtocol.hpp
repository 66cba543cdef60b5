#pragma once
// The realtime speech websocket's messages: the stream configuration the client sends first, and
// the result and error frames the service sends back.

#include "ScrivetCore/Model/SonioxProviderErrorType.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

struct SonioxContext {
    std::vector<std::string> terms;
    bool operator==(const SonioxContext&) const = default;
};

struct SonioxConfig {
    static constexpr std::string_view model = "stt-rt-v5";
    static constexpr std::string_view audioFormat = "pcm_s16le";
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t numChannels = 1;

    std::vector<std::string> languageHints;
    bool strictHints = false;
    bool enableLanguageIdentification = false;
    std::optional<SonioxContext> context;

    // The first text message of a stream: compact JSON with sorted keys, slashes unescaped. Throws
    // only what the serializer throws (text that is not UTF-8).
    std::string messageJSON(std::string_view apiKey) const;

    bool operator==(const SonioxConfig&) const = default;
};


struct SonioxToken {
    std::string text;
    std::optional<std::int64_t> startMs;
    std::optional<std::int64_t> endMs;
    std::optional<double> confidence;
    bool isFinal = false;
    std::optional<std::string> language;
    bool operator==(const SonioxToken&) const = default;
};

struct SonioxResultFrame {
    std::vector<SonioxToken> tokens;
    std::optional<std::int64_t> finalAudioProcMs;
    bool finished = false;
    bool operator==(const SonioxResultFrame&) const = default;
};

struct SonioxErrorFrame {
    std::int64_t code = 0;
    std::optional<SonioxProviderErrorType> type;
    std::string message;
    bool operator==(const SonioxErrorFrame&) const = default;
};

struct SonioxMalformedFrame {
    bool operator==(const SonioxMalformedFrame&) const = default;
};

using SonioxFrame = std::variant<SonioxResultFrame, SonioxErrorFrame, SonioxMalformedFrame>;

namespace SonioxProtocol {
// One text message from the service; whatever cannot be read is a malformed frame. Numbers that
// are not finite or lie outside the signed 64-bit range read as absent.
SonioxFrame decode(std::string_view bytes);
} // namespace SonioxProtocol

// Stored forms (inside the checkpoint record): keys are the field names.
void to_json(Json& j, const SonioxToken& token);
void from_json(const Json& j, SonioxToken& token);
void to_json(Json& j, const SonioxResultFrame& frame);
void from_json(const Json& j, SonioxResultFrame& frame);

} // namespace scrivet
