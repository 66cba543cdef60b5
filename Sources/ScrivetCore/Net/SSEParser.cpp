/*
 * Turns the streamed body of a chat completion into content events followed by one closing event
 * with the token usage. consume() buffers pieces and drainCompleteLines() cuts them at line feeds;
 * parseLine() yields an event, yields nothing, or throws when the server reports an error. Usage
 * is remembered on the side in lastUsage_ and comes out only with the done event from finish(),
 * which is to be called after the last piece. A ScrivetError met while draining is stored, and
 * later calls to consume() or finish() rethrow it.
 */
#include "ScrivetCore/Groq/SSEParser.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace scrivet {
namespace {

// Spaces, tabs and the other Unicode space separators. A carriage return left by a reader that splits
// at line feeds only is trimmed too, so CRLF bodies read like LF ones.
bool isBlankCharacter(char32_t cp) {
    return cp == U' ' || cp == U'\t' || cp == U'\r' ||
           Text::generalCategory(cp) == Text::GeneralCategory::spaceSeparator;
}

std::string trimmedBlanks(std::string_view s) { return Text::trimmed(s, isBlankCharacter); }

// Reads a count leniently: a missing member, another type or a number that does not fit gives 0. A
// whole float is accepted, so 12.0 gives 12 and 12.5 gives 0.
std::int64_t integralMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    // Must come before the is_number_integer test, which is true for unsigned numbers too; there a
    // value above the signed maximum would be converted without this range check.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : 0;
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // The bound lies below 2^63 (about 9.22e18), which keeps the cast to a signed 64-bit
        // integer defined.
        if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e18)
            return static_cast<std::int64_t>(value);
    }
    return 0;
}

// The valid UTF-8 prefix of `text` of at most `limit` bytes.
std::string utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // The text is longer than the limit, so text[end] exists. The cut moves back while it would
    // fall on a continuation byte: "aé" with a limit of 2 is cut to "a", not to "a" and half a
    // character.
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
    // The replace handler keeps dump() from throwing on strings that are not valid UTF-8.
    return utf8Prefix(error.dump(-1, ' ', false, Json::error_handler_t::replace), SSEParser::maximumErrorMessageBytes);
}

ScrivetError lineTooLong() {
    return ScrivetError::decoding("server-sent event line is longer than " + std::to_string(SSEParser::maximumLineBytes) +
                                  " bytes");
}

} // namespace

// Keeps the error before rethrowing it and drops the buffered bytes, since nothing will be parsed
// after a failure. Does not return.
void SSEParser::fail(std::exception_ptr error) {
    failure_ = error;
    buffer_.clear();
    scanned_ = 0;
    std::rethrow_exception(error);
}

std::vector<EnhancementEvent> SSEParser::consume(std::string_view piece) {
    if (failure_) std::rethrow_exception(failure_);
    buffer_.append(piece);
    return drainCompleteLines(false);
}

std::vector<EnhancementEvent> SSEParser::finish() {
    if (failure_) std::rethrow_exception(failure_);
    std::vector<EnhancementEvent> events = drainCompleteLines(true);
    // Added even when no usage arrived; the event then carries a default EnhancementUsage.
    events.push_back(EnhancementEvent::done(lastUsage_.value_or(EnhancementUsage{})));
    return events;
}

std::vector<EnhancementEvent> SSEParser::drainCompleteLines(bool flushTrailing) {
    std::vector<EnhancementEvent> events;
    std::size_t start = 0;
    try {
        for (;;) {
            // Bytes before scanned_ were searched by an earlier call. With 10 bytes left over
            // without a line feed, the next search starts at 10; once a line has been found, start
            // takes over.
            const std::size_t lineFeed = buffer_.find('\n', std::max(start, scanned_));
            if (lineFeed == std::string::npos) break;
            const std::string_view line(buffer_.data() + start, lineFeed - start);
            if (line.size() > maximumLineBytes) throw lineTooLong();
            if (auto event = parseLine(line)) events.push_back(std::move(*event));
            start = lineFeed + 1;
        }
        // Erased once after the loop, because the line views point into buffer_ and start counts
        // from its old beginning.
        buffer_.erase(0, start);
        scanned_ = buffer_.size();
        // The unfinished rest is held to the limit too, or a stream without line feeds would grow
        // the buffer without end.
        if (buffer_.size() > maximumLineBytes) throw lineTooLong();
        if (flushTrailing && !buffer_.empty()) {
            if (auto event = parseLine(buffer_)) events.push_back(std::move(*event));
            buffer_.clear();
            scanned_ = 0;
        }
    } catch (const ScrivetError&) {
        fail(std::current_exception());
    }
    return events;
}

std::optional<EnhancementEvent> SSEParser::parseLine(std::string_view rawLine) {
    // A line that is not UTF-8 text is dropped whole; the bytes of a character cut between two
    // pieces never get here, because a line is parsed only once its line feed has arrived.
    if (!Text::isValidUTF8(rawLine)) return std::nullopt;
    const std::string line = trimmedBlanks(rawLine);
    constexpr std::string_view prefix = "data:";
    if (!line.starts_with(prefix)) return std::nullopt;
    const std::string payload = trimmedBlanks(std::string_view(line).substr(prefix.size()));
    // The end marker makes no event of its own; finish() adds the done event.
    if (payload == "[DONE]") return std::nullopt;

    Json chunk;
    try {
        chunk = parseJson(payload);
    } catch (const ScrivetError&) {
        // A payload that is not JSON is skipped and the stream goes on, unlike an error the server
        // reports.
        return std::nullopt;
    }
    if (!chunk.is_object()) return std::nullopt;

    // Taken before the choices are looked at, because a chunk that has usage but no choices
    // returns early below. A later usage object replaces an earlier one.
    if (auto usage = chunk.find("usage"); usage != chunk.end() && usage->is_object()) lastUsage_ = parseUsage(*usage);

    auto choices = chunk.find("choices");
    const bool hasChoices = choices != chunk.end() && choices->is_array() && !choices->empty();
    // An error counts only in a chunk without choices; with choices present the chunk is read for
    // its content. The throw is caught in drainCompleteLines, which makes it permanent.
    if (auto error = chunk.find("error"); error != chunk.end() && !error->is_null() && !hasChoices)
        throw ScrivetError::network("the clean-up stream reported an error: " + errorMessage(*error));

    if (!hasChoices) return std::nullopt;
    // One choice that is not an object discards the whole chunk, although only the first choice is
    // read.
    for (const Json& choice : *choices)
        if (!choice.is_object()) return std::nullopt;
    const Json& first = choices->front();
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return std::nullopt;
    // Text on the "analysis" channel is left out of the events.
    if (auto channel = delta->find("channel"); channel != delta->end() && channel->is_string() && *channel == "analysis")
        return std::nullopt;
    auto content = delta->find("content");
    if (content == delta->end() || !content->is_string()) return std::nullopt;
    const auto& text = content->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return EnhancementEvent::content(text);
}

EnhancementUsage SSEParser::parseUsage(const Json& usage) {
    EnhancementUsage result;
    if (!usage.is_object()) return result;
    result.promptTokens = integralMember(usage, "prompt_tokens");
    result.completionTokens = integralMember(usage, "completion_tokens");
    // Without a details object, reasoningTokens keeps its default.
    if (auto details = usage.find("completion_tokens_details"); details != usage.end() && details->is_object())
        result.reasoningTokens = integralMember(*details, "reasoning_tokens");
    return result;
}

} // namespace scrivet
