#pragma once
// Cuts a byte stream that arrives in arbitrary pieces into lines ended by LF, CR or CRLF.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLineBytes);

    // Takes bytes from the front of `piece` up to the end of the next line and returns that line
    // without its line end. When `piece` ends first, keeps its bytes as the start of a line, leaves
    // `piece` empty and returns nothing. A CR at the end of a piece is remembered so that an LF
    // starting the next piece does not make an empty line. Throws TransportError (other) once a
    // line grows past the limit, and from every call after that. Each byte is looked at once, however
    // the input is cut.
    std::optional<std::string> next(std::string_view& piece);
    // Appends a piece; each line it completes is appended to `lines` (next, until the piece ends).
    // When the piece completed lines before an over-long one, they are appended and the next call
    // throws instead, so that a reader hands them out first.
    void feed(std::string_view piece, std::deque<std::string>& lines);
    // At the end of the input: the last line when it had no line end.
    std::optional<std::string> finish();

private:
    [[noreturn]] void failOverLimit() const;

    std::size_t maxLineBytes_;
    bool overLimit_ = false;
    std::string partial_;
    bool hasPartial_ = false;
    bool afterCR_ = false;
};

} // namespace scrivet
