// The event-stream parser of clean-up answers, fed a body cut into arbitrary pieces.
//
// Input: byte 0 sets how the body is cut, the rest is the body. Invariants: the events of the cut
// body are exactly those of the whole body in one piece (so the concatenated content is the same),
// or both fail with the same error; the only errors are ScrivetError network (an in-band error
// object) and decoding (an over-long line); content events are non-empty UTF-8 text; a successful
// parse ends with exactly one done event; a failed parser keeps failing.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Groq/SSEParser.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <vector>

using namespace scrivet;

namespace {

struct Outcome {
    std::vector<EnhancementEvent> events;
    std::optional<ScrivetError> error;
};

Outcome parse(std::string_view body, Fuzz::Pieces* cuts, std::size_t longestPiece) {
    SSEParser parser;
    Outcome outcome;
    try {
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t length = cuts ? std::min(cuts->next(longestPiece), body.size() - at) : body.size();
            for (auto& event : parser.consume(body.substr(at, length))) outcome.events.push_back(std::move(event));
            at += length;
        }
        for (auto& event : parser.finish()) outcome.events.push_back(std::move(event));
    } catch (const ScrivetError& error) {
        if (!error.is<ScrivetError::Network>() && !error.is<ScrivetError::Decoding>())
            Fuzz::fail("the parser failed with an unexpected case", error.text());
        outcome.error = error;
        try {
            parser.finish();
            Fuzz::fail("a failed parser finished normally");
        } catch (const ScrivetError& again) {
            Fuzz::check(again == error, "a failed parser changed its error");
        }
    } catch (const std::exception& error) {
        Fuzz::fail("the parser threw something other than a ScrivetError", error.what());
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Fuzz::Pieces cuts(data[0]);
    const std::size_t longestPiece = 1 + data[0] % 48;
    const auto body = Fuzz::bytesOf(data + 1, size - 1);

    const Outcome whole = parse(body, nullptr, 0);
    const Outcome cut = parse(body, &cuts, longestPiece);

    Fuzz::check(whole.error.has_value() == cut.error.has_value(), "cutting the body changed whether it failed");
    if (whole.error) {
        Fuzz::check(*whole.error == *cut.error, "cutting the body changed its error", whole.error->text());
        return 0;
    }
    Fuzz::check(whole.events == cut.events, "cutting the body changed its events");
    Fuzz::check(!whole.events.empty() && std::holds_alternative<EnhancementEvent::Done>(whole.events.back().value),
                "the parse did not end with done");
    std::size_t dones = 0;
    for (const auto& event : whole.events) {
        if (const auto* content = std::get_if<EnhancementEvent::Content>(&event.value)) {
            Fuzz::check(!content->text.empty(), "an empty content event");
            Fuzz::check(Text::isValidUTF8(content->text), "content that is not UTF-8");
        } else {
            ++dones;
        }
    }
    Fuzz::check(dones == 1, "more than one done event");
    return 0;
}
