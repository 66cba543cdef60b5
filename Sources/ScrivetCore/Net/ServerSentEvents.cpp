#include "ScrivetCore/Net/ServerSentEvents.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {
namespace {

// Spaces, tabs and the other Unicode space separators. A carriage return left by a reader that splits
// at line feeds only is trimmed too, so CRLF bodies read like LF ones.
bool isBlankCharacter(char32_t cp) {
    return cp == U' ' || cp == U'\t' || cp == U'\r' ||
           Text::generalCategory(cp) == Text::GeneralCategory::spaceSeparator;
}

std::string trimmedBlanks(std::string_view s) { return Text::trimmed(s, isBlankCharacter); }

ScrivetError lineTooLong() {
    return ScrivetError::decoding("server-sent event line is longer than " +
                                  std::to_string(ServerSentEventReader::maximumLineBytes) + " bytes");
}

void handleLine(std::string_view rawLine, const ServerSentEventReader::DataHandler& onData) {
    // A line that is not UTF-8 text is dropped whole; the bytes of a character cut between two
    // pieces never get here, because a line is read only once its line feed has arrived.
    if (!Text::isValidUTF8(rawLine)) return;
    const std::string line = trimmedBlanks(rawLine);
    constexpr std::string_view prefix = "data:";
    if (!line.starts_with(prefix)) return;
    onData(trimmedBlanks(std::string_view(line).substr(prefix.size())));
}

} // namespace

void ServerSentEventReader::consume(std::string_view piece, const DataHandler& onData) {
    buffer_.append(piece);
    drainCompleteLines(false, onData);
}

void ServerSentEventReader::finish(const DataHandler& onData) { drainCompleteLines(true, onData); }

void ServerSentEventReader::reset() {
    buffer_.clear();
    scanned_ = 0;
}

void ServerSentEventReader::drainCompleteLines(bool flushTrailing, const DataHandler& onData) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t lineFeed = buffer_.find('\n', std::max(start, scanned_));
        if (lineFeed == std::string::npos) break;
        const std::string_view line(buffer_.data() + start, lineFeed - start);
        if (line.size() > maximumLineBytes) throw lineTooLong();
        handleLine(line, onData);
        start = lineFeed + 1;
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    if (buffer_.size() > maximumLineBytes) throw lineTooLong();
    if (flushTrailing && !buffer_.empty()) {
        handleLine(buffer_, onData);
        reset();
    }
}

} // namespace scrivet
