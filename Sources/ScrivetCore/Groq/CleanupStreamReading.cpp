/*
 * Drains an open reply in one of two ways, chosen by the caller from the status. An error reply is
 * cut into lines here and collected as bounded text, whereas a good one is passed line by line to
 * an SSEParser whose events go straight out.
 */
#include "ScrivetCore/Groq/CleanupStreamReading.hpp"

#include "ScrivetCore/Groq/SSEParser.hpp"
#include "ScrivetCore/Support/Text.hpp"

namespace scrivet::CleanupStreamReading {

std::string errorBodyText(HttpResponseStream& body) {
    std::string text;
    std::size_t characters = 0;
    std::string line;
    bool afterCR = false;
    std::size_t bytesRead = 0;
    // Appends the line; true once the text is long enough.
    auto endLine = [&] {
        // Validity is judged on a whole line, since a piece may end in the middle of a UTF-8
        // sequence.
        const std::string valid = Text::isValidUTF8(line) ? line : Text::fromCodePoints(Text::codePoints(line));
        characters += Text::graphemeCount(valid);
        text += valid;
        line.clear();
        return characters > errorBodyCharacters;
    };
    while (bytesRead < maximumErrorBodyBytes) {
        auto piece = body.nextChunk();
        if (!piece) break;
        for (char byte : *piece) {
            if (bytesRead++ >= maximumErrorBodyBytes) break;
            // The flag outlives the piece, so a CR LF pair split between two pieces still ends
            // just one line.
            if (afterCR && byte == '\n') {
                afterCR = false;
                continue;
            }
            afterCR = byte == '\r';
            if (byte == '\n' || byte == '\r') {
                if (endLine()) return text;
            } else {
                line.push_back(byte);
            }
        }
    }
    if (!line.empty()) endLine();
    return text;
}

void forwardEvents(HttpResponseStream& body, const StreamContinuation<EnhancementEvent>& out, const CancelToken& token) {
    SSEParser parser;
    while (auto line = body.nextLine()) {
        // The parser holds bytes back until a line feed completes the line.
        line->push_back('\n');
        for (auto& event : parser.consume(*line)) out.yield(std::move(event));
        if (token.stop_requested()) throw ScrivetError::cancelled();
    }
    for (auto& event : parser.finish()) out.yield(std::move(event));
}

} // namespace scrivet::CleanupStreamReading
