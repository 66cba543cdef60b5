/*
 * Feeds body bytes to a line reader, which calls parseData for each data field; that call either
 * appends a content event, records usage or throws. Both consume and finish go through read, which
 * remembers the first ScrivetError so that the parser stays failed. Usage is only stored as it
 * arrives and leaves with the done event, so finish must be called once, after the last piece.
 */
#include "ScrivetCore/Groq/SSEParser.hpp"

#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace scrivet {
namespace {

std::int64_t integralMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    // The unsigned test comes first because is_number_integer is true for unsigned values too, and
    // one above the int64 maximum would wrap to a negative count.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : 0;
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // Accepts 12.0 as 12 and turns 12.5 into 0. The bound lies below 2^63, about 9.22e18, so
        // the cast is always defined.
        if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e18)
            return static_cast<std::int64_t>(value);
    }
    return 0;
}

// The valid UTF-8 prefix of `text` of at most `limit` bytes.
std::string utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[end] is the first byte left out. If it is a continuation byte, the cut splits a
    // character, so the end moves back to that character's lead byte: with limit 512 and a
    // two-byte character at 511 and 512, 511 bytes remain.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// The server's words for an error object: its "message" when it has one, else the object itself.
std::string errorMessage(const Json& error) {
    if (error.is_object()) {
        auto it = error.find("message");
        if (it != error.end() && it->is_string()) return utf8Prefix(it->get_ref<const std::string&>(), SSEParser::maximumErrorMessageBytes);
    }
    if (error.is_string()) return utf8Prefix(error.get_ref<const std::string&>(), SSEParser::maximumErrorMessageBytes);
    // The replace handler keeps dump from throwing on strings that are not valid UTF-8.
    return utf8Prefix(error.dump(-1, ' ', false, Json::error_handler_t::replace), SSEParser::maximumErrorMessageBytes);
}

} // namespace

void SSEParser::fail(std::exception_ptr error) {
    // Stored before the throw, so the next consume or finish rethrows it without reading anything.
    failure_ = error;
    lines_.reset();
    std::rethrow_exception(error);
}

std::vector<EnhancementEvent> SSEParser::consume(std::string_view piece) { return read(piece, false); }

std::vector<EnhancementEvent> SSEParser::finish() {
    // The last line is read before done is built, because it may carry the usage.
    std::vector<EnhancementEvent> events = read({}, true);
    events.push_back(EnhancementEvent::done(lastUsage_.value_or(EnhancementUsage{})));
    return events;
}

std::vector<EnhancementEvent> SSEParser::read(std::string_view piece, bool finishing) {
    if (failure_) std::rethrow_exception(failure_);
    std::vector<EnhancementEvent> events;
    const auto onData = [&](std::string_view data) { parseData(data, events); };
    try {
        if (finishing) lines_.finish(onData);
        else lines_.consume(piece, onData);
    } catch (const ScrivetError&) {
        // Events gathered earlier in this call are lost with the throw. forwardEvents passes one
        // line per call, so the events of earlier lines have already gone out.
        fail(std::current_exception());
    }
    return events;
}

void SSEParser::parseData(std::string_view payload, std::vector<EnhancementEvent>& events) {
    if (payload == "[DONE]") return;

    Json chunk;
    try {
        chunk = parseJson(payload);
    } catch (const ScrivetError&) {
        return;
    }
    if (!chunk.is_object()) return;

    // Read ahead of the choices test, so a chunk with usage and an empty choices array still
    // counts; a later usage object replaces an earlier one.
    if (auto usage = chunk.find("usage"); usage != chunk.end() && usage->is_object()) lastUsage_ = parseUsage(*usage);

    auto choices = chunk.find("choices");
    // An "error" member ends the stream only when the chunk has no choices; beside a non-empty
    // choices array it is ignored.
    const bool hasChoices = choices != chunk.end() && choices->is_array() && !choices->empty();
    if (auto error = chunk.find("error"); error != chunk.end() && !error->is_null() && !hasChoices)
        throw ScrivetError::network("the clean-up stream reported an error: " + errorMessage(*error));

    if (!hasChoices) return;
    // One malformed choice discards the chunk, though only the first choice is used.
    for (const Json& choice : *choices)
        if (!choice.is_object()) return;
    const Json& first = choices->front();
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return;
    // Text on the "analysis" channel is withheld so that it never mixes with the cleaned
    // transcript.
    if (auto channel = delta->find("channel"); channel != delta->end() && channel->is_string() && *channel == "analysis")
        return;
    auto content = delta->find("content");
    if (content == delta->end() || !content->is_string()) return;
    const auto& text = content->get_ref<const std::string&>();
    if (text.empty()) return;
    events.push_back(EnhancementEvent::content(text));
}

EnhancementUsage SSEParser::parseUsage(const Json& usage) {
    EnhancementUsage result;
    if (!usage.is_object()) return result;
    result.promptTokens = integralMember(usage, "prompt_tokens");
    result.completionTokens = integralMember(usage, "completion_tokens");
    if (auto details = usage.find("completion_tokens_details"); details != usage.end() && details->is_object())
        result.reasoningTokens = integralMember(*details, "reasoning_tokens");
    return result;
}

} // namespace scrivet
