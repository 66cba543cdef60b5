// The body of an HTTP response as its readers see it: HttpResponseStream over a body that arrives in
// arbitrary pieces, read by lines, whole, or by lines until the reader cancels. The stream is driven
// through its public seam for complete responses (fromResponse): the libcurl stream hands its
// pieces to the same readers, and its byte-level head parsing needs a socket.
//
// Input: byte 0 picks the reader, byte 1 the line limit (0 to 255 bytes), byte 2 the body limit (in
// steps of 16 bytes), byte 3 how the body is cut, the rest is the body. Invariants: lines are those of
// the body, a line over the limit is a TransportError after exactly the lines before it; the whole
// body comes back unchanged, or a TransportError when it is over the limit; after cancel() every read
// throws CancellationError.

#include "FuzzSupport.hpp"
#include "LineSplitting.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"

using namespace scrivet;

namespace {

void readLines(HttpResponseStream& stream, std::string_view body, std::size_t maxLineBytes, std::optional<std::size_t> cancelAfter) {
    const auto expected = Fuzz::referenceLines(body);
    const std::size_t within = Fuzz::linesWithin(expected, maxLineBytes);
    std::vector<std::string> lines;
    bool failed = false;
    try {
        while (!(cancelAfter && lines.size() == *cancelAfter)) {
            auto line = stream.nextLine();
            if (!line) break;
            lines.push_back(std::move(*line));
        }
    } catch (const TransportError&) {
        failed = true;
    }
    if (cancelAfter && lines.size() == *cancelAfter) {
        stream.cancel();
        for (int i = 0; i < 2; ++i) {
            try {
                stream.nextLine();
                Fuzz::fail("a read after cancel() did not throw");
            } catch (const CancellationError&) {
            }
        }
        for (std::size_t i = 0; i < lines.size(); ++i) Fuzz::check(lines[i] == expected[i], "the stream gave another line", lines[i]);
        return;
    }
    Fuzz::check(failed == (within < expected.size()), failed ? "a line within the limit was refused" : "a line over the limit passed");
    Fuzz::check(lines.size() == within, "the stream gave another number of lines");
    for (std::size_t i = 0; i < within; ++i) Fuzz::check(lines[i] == expected[i], "the stream gave another line", lines[i]);
}

void readWhole(HttpResponseStream& stream, std::string_view body, std::size_t maxBodyBytes) {
    try {
        const auto whole = stream.readAll();
        Fuzz::check(body.size() <= maxBodyBytes, "a body over the limit was read whole");
        Fuzz::check(whole == body, "the body read whole differs from the body sent");
    } catch (const TransportError&) {
        Fuzz::check(body.size() > maxBodyBytes, "a body within the limit was refused");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint8_t reader = data[0] % 3;
    const std::size_t maxLineBytes = data[1];
    const std::size_t maxBodyBytes = std::size_t{data[2]} * 16;
    Fuzz::Pieces cuts(data[3]);
    const std::size_t longestPiece = 1 + data[3] % 64;
    const auto body = Fuzz::bytesOf(data + 4, size - 4);

    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t length = std::min(cuts.next(longestPiece), body.size() - at);
        pieces.emplace_back(body.substr(at, length));
        at += length;
    }
    HttpResponse response;
    response.status = 200;
    auto stream = HttpResponseStream::fromResponse(response, std::move(pieces), maxBodyBytes, maxLineBytes);
    switch (reader) {
    case 0: readLines(*stream, body, maxLineBytes, std::nullopt); break;
    case 1: readWhole(*stream, body, maxBodyBytes); break;
    default: readLines(*stream, body, maxLineBytes, std::size_t{data[3]} % 8); break;
    }
    return 0;
}
