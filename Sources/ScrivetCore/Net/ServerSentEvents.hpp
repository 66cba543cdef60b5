#pragma once
// The framing of a server-sent event stream: the body is cut into lines at line feeds, and the value
// of each "data:" field is handed on, trimmed of blanks. What the data means is the caller's.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace scrivet {

// Bytes are kept until their line is complete, so a piece may end anywhere, inside a UTF-8 sequence
// too. Lines that are not UTF-8, other fields and comments yield nothing. A line longer than
// maximumLineBytes throws ScrivetError decoding; so does a handler's error, which leaves the reader to
// be reset. A value owned by the one task that reads a body; not shared.
class ServerSentEventReader {
public:
    static constexpr std::size_t maximumLineBytes = 1024 * 1024;
    // Receives the value of one "data:" field, without the field name and the blanks around it.
    using DataHandler = std::function<void(std::string_view data)>;

    // Appends a piece of the body and hands on the data of every line it completes, in order.
    void consume(std::string_view piece, const DataHandler& onData);
    // At the end of the body: hands on the data of a last line without a line feed.
    void finish(const DataHandler& onData);
    // Drops what is buffered.
    void reset();

private:
    void drainCompleteLines(bool flushTrailing, const DataHandler& onData);

    std::string buffer_;
    std::size_t scanned_ = 0; // bytes of buffer_ known to hold no line feed
};

} // namespace scrivet
