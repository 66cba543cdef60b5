// The line splitter of response bodies, fed a body cut into arbitrary pieces.
//
// Input: byte 0 sets the line limit (0 to 255 bytes), byte 1 how the body is cut, the rest is the
// body. Invariants: the lines are those of the body split at LF, CR or CRLF, whatever the cuts; no
// byte is lost (lines plus their ends make the body); a line over the limit is a TransportError
// after exactly the lines before it, and every later call fails too.

#include "FuzzSupport.hpp"
#include "LineSplitting.hpp"

#include "ScrivetCore/Net/LineSplitter.hpp"
#include "ScrivetCore/Net/NetworkTypes.hpp"

#include <algorithm>
#include <deque>

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t maxLineBytes = data[0];
    Fuzz::Pieces cuts(data[1]);
    const std::size_t longestPiece = 1 + data[1] % 32;
    const auto body = Fuzz::bytesOf(data + 2, size - 2);

    const auto expected = Fuzz::referenceLines(body);
    const std::size_t within = Fuzz::linesWithin(expected, maxLineBytes);

    LineSplitter splitter(maxLineBytes);
    std::deque<std::string> lines;
    bool failed = false;
    try {
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t length = std::min(cuts.next(longestPiece), body.size() - at);
            splitter.feed(body.substr(at, length), lines);
            at += length;
        }
        if (auto last = splitter.finish()) lines.push_back(std::move(*last));
    } catch (const TransportError&) {
        failed = true;
    }
    if (failed) {
        // Failed for good: nothing more comes out.
        const auto handedOut = lines.size();
        for (std::string_view more : {"x", "\n", ""}) {
            try {
                splitter.feed(more, lines);
                Fuzz::fail("the splitter took more input after it failed");
            } catch (const TransportError&) {
            }
        }
        try {
            splitter.finish();
            Fuzz::fail("the splitter finished after it failed");
        } catch (const TransportError&) {
        }
        Fuzz::check(lines.size() == handedOut, "the splitter gave lines after it failed");
    }

    Fuzz::check(failed == (within < expected.size()), failed ? "a line within the limit was refused" : "a line over the limit passed");
    Fuzz::check(lines.size() == within, "the splitter gave another number of lines");
    for (std::size_t i = 0; i < within; ++i) Fuzz::check(lines[i] == expected[i], "the splitter gave another line", lines[i]);
    if (!failed) {
        std::size_t bytes = 0;
        for (const auto& line : lines) bytes += line.size();
        const auto ends = std::ranges::count_if(body, [](char c) { return c == '\r' || c == '\n'; });
        Fuzz::check(bytes + static_cast<std::size_t>(ends) == body.size(), "bytes of the body were lost between the lines");
    }
    return 0;
}
