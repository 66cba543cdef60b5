#pragma once
// Turns a streamed chat-completions answer (server-sent events, "data: <JSON>" lines) into clean-up
// events: one content event per non-empty answer delta and, at the end of the body, one done event
// with the last token usage the server reported.

#include "ScrivetCore/Model/EnhancementProvider.hpp"
#include "ScrivetCore/Net/ServerSentEvents.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// Lines it does not understand (other fields, comments, text that is not JSON, chunks without a
// usable delta, lines that are not UTF-8) yield nothing. Bytes are kept until their line is complete,
// so a piece may end anywhere, inside a UTF-8 sequence too.
//
// Two things end the answer with an error, thrown by consume or finish: an error object the server
// sends in place of a chunk (ScrivetError network, so the partial text is never taken for a complete
// clean-up), and a line longer than maximumLineBytes (ScrivetError decoding). After an error every
// later call throws it again.
//
// A value owned by the one task that reads a body; not shared.
class SSEParser {
public:
    static constexpr std::size_t maximumLineBytes = ServerSentEventReader::maximumLineBytes;
    // How much of the server's error message its error keeps.
    static constexpr std::size_t maximumErrorMessageBytes = 512;

    SSEParser() = default;

    // Appends a piece of the body; the events of every line it completes, in order.
    std::vector<EnhancementEvent> consume(std::string_view piece);
    // At the end of the body: the events of a last line without a line feed, then done with the last
    // usage seen (zero usage when none was).
    std::vector<EnhancementEvent> finish();

    // "prompt_tokens", "completion_tokens" and "completion_tokens_details.reasoning_tokens" when they
    // are integral numbers, else 0 each.
    static EnhancementUsage parseUsage(const nlohmann::json& usage);

private:
    // The events of the lines a piece completes, or at the end of the body of the last line.
    std::vector<EnhancementEvent> read(std::string_view piece, bool finishing);
    // Appends the event of one data field, if it has one.
    void parseData(std::string_view data, std::vector<EnhancementEvent>& events);
    [[noreturn]] void fail(std::exception_ptr error);

    ServerSentEventReader lines_;
    std::optional<EnhancementUsage> lastUsage_;
    std::exception_ptr failure_;
};

} // namespace scrivet
