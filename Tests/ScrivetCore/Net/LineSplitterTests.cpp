/*
 * Checks how response bytes become lines, first on LineSplitter alone and then through
 * HttpResponseStream, which reads prepared responses here, so no connection is opened. Pieces go
 * in wherever the network might cut them, and the lines must come out the same. A line past its
 * limit raises TransportError, but only after the complete lines before it have been handed out.
 * The last tests cover what surrounds such reads: cancellation, the mapping of transport errors to
 * core errors, and the building of a request's URL, headers and body.
 */
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Net/LineSplitter.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace scrivet {
namespace {

using ::testing::ElementsAreArray;

// One splitter takes all the pieces, so a line or line end may span them. finish() comes after the
// last feed because only then is an unterminated rest known to be a whole line.
std::vector<std::string> splitInPieces(const std::vector<std::string_view>& pieces, std::size_t maxLine = 1024) {
    LineSplitter splitter(maxLine);
    std::deque<std::string> lines;
    for (auto piece : pieces) splitter.feed(piece, lines);
    if (auto last = splitter.finish()) lines.push_back(*last);
    return {lines.begin(), lines.end()};
}

TEST(LineSplitter, EndsLinesAtLfCrAndCrlfWhereverThePiecesAreCut) {
    // The tail packs two cases together: in "d\r\n\rx" the CRLF ends "data: d" as one line end,
    // and the lone CR after it ends an empty line before "x".
    const std::string_view body = "data: a\r\n\r\ndata: b\rdata: c\n\ndata: d\r\n\rx";
    const std::vector<std::string> expected = {"data: a", "", "data: b", "data: c", "", "data: d", "", "x"};
    ASSERT_THAT(splitInPieces({body}), ElementsAreArray(expected));
    // Every cut into three pieces, empty pieces included: a CR at the end of one piece and an
    // LF at the start of the next are one line end.
    for (std::size_t i = 0; i <= body.size(); ++i) {
        // Starting j at i makes the middle piece empty when they are equal, so a CR must also be
        // remembered across an empty piece before its LF arrives.
        for (std::size_t j = i; j <= body.size(); ++j) {
            EXPECT_THAT(splitInPieces({body.substr(0, i), body.substr(i, j - i), body.substr(j)}), ElementsAreArray(expected))
                << "cut at " << i << " and " << j;
        }
    }
}

TEST(LineSplitter, KeepsALastLineWithoutLineEndAndAddsNoneAfterATerminatedOne) {
    EXPECT_THAT(splitInPieces({"a\nb"}), ElementsAreArray({"a", "b"}));
    EXPECT_THAT(splitInPieces({"a\n"}), ElementsAreArray({"a"}));
    EXPECT_THAT(splitInPieces({"a\r"}), ElementsAreArray({"a"}));
    EXPECT_TRUE(splitInPieces({""}).empty());
    EXPECT_THAT(splitInPieces({"\n", "\n"}), ElementsAreArray({"", ""}));
}

TEST(LineSplitter, RefusesALineLongerThanTheLimitEvenAcrossPieces) {
    // The limit counts the line without its line end and is inclusive: "12345\n" passes at 5, and
    // so does "123" + "45" left open at the end.
    EXPECT_THAT(splitInPieces({"12345\n", "123", "45"}, 5), ElementsAreArray({"12345", "12345"}));
    try {
        // Neither piece is too long by itself; the joined line "123456" has 6 bytes against a
        // limit of 5.
        splitInPieces({"123", "456\n"}, 5);
        FAIL() << "an over-long line was accepted";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::other);
        EXPECT_THAT(error.message(), ::testing::HasSubstr("longer than 5 bytes"));
    }
}

TEST(LineSplitter, HandsOutTheLinesBeforeAnOverLongOneAndThenFailsForGood) {
    LineSplitter splitter(4);
    std::deque<std::string> lines;
    // This call must not throw although its third line has 10 bytes against a limit of 4: "ab" and
    // "cd" are delivered, and the error shows on the calls that follow.
    splitter.feed("ab\ncd\r\n0123456789\nef\n", lines);
    EXPECT_THAT(lines, ElementsAreArray({"ab", "cd"}));
    // Nothing more comes out once a line went past the limit: not the rest of that piece, nor later pieces.
    for (int call = 0; call < 2; ++call) {
        EXPECT_THROW(splitter.feed("gh\n", lines), TransportError);
        EXPECT_THROW(splitter.finish(), TransportError);
    }
    // Still two lines, so neither "ef" from the first piece nor "gh" from the refused feeds got
    // in.
    EXPECT_EQ(lines.size(), 2u);
}

TEST(HttpResponseStream, ReadsTheLinesBeforeAnOverLongLineOfTheSamePieceThenFails) {
    HttpResponse response;
    response.status = 200;
    // With a line limit of 8, "data: a" fits at 7 bytes. In the second cut "01234" is still within
    // the limit, and the line goes past it only when "56789" joins it.
    const std::vector<std::vector<std::string>> cuts = {{"data: a\ndata: b\n0123456789\ndata: c\n"},
                                                        {"data: a\n", "data: b\n01234", "56789\ndata: c\n"}};
    for (const auto& pieces : cuts) {
        auto stream = HttpResponseStream::fromResponse(response, pieces, 1024, 8);
        EXPECT_EQ(stream->nextLine(), "data: a");
        EXPECT_EQ(stream->nextLine(), "data: b");
        EXPECT_THROW(stream->nextLine(), TransportError);
    }
}

TEST(HttpResponseStream, AFakeResponseReadsByLinesAndWhole) {
    HttpResponse response;
    response.status = 200;
    // The CR and LF fall in different pieces but form one line end; otherwise an empty line would
    // come between x and y. The unterminated "data: y" is given at the end, then nullopt.
    auto lines = HttpResponseStream::fromResponse(response, {"data: x\r", "\ndata: y"});
    EXPECT_EQ(lines->nextLine(), "data: x");
    EXPECT_EQ(lines->nextLine(), "data: y");
    EXPECT_EQ(lines->nextLine(), std::nullopt);

    response.body = "whole body";
    EXPECT_EQ(HttpResponseStream::fromResponse(response)->readAll(), "whole body");
    // The third argument bounds the whole body: "whole body" has 10 bytes, more than 4.
    EXPECT_THROW(HttpResponseStream::fromResponse(response, {}, 4)->readAll(), TransportError);
}

TEST(HttpResponseStream, LinesBeforeAnOverLongOneInTheSamePieceAreGivenFirst) {
    HttpResponse response;
    response.status = 200;
    auto stream = HttpResponseStream::fromResponse(response, {"a\r\nb\n" + std::string(20, 'x') + "\nc\n"}, 1024, 10);
    EXPECT_EQ(stream->nextLine(), "a");
    EXPECT_EQ(stream->nextLine(), "b");
    EXPECT_THROW(stream->nextLine(), TransportError);
}

TEST(HttpResponseStream, ACancelledStreamThrowsCancellationFromEveryRead) {
    HttpResponse response;
    response.status = 200;
    const std::vector<std::pair<const char*, std::function<void(HttpResponseStream&)>>> reads = {
        {"nextChunk", [](HttpResponseStream& s) { s.nextChunk(); }},
        {"nextLine", [](HttpResponseStream& s) { s.nextLine(); }},
        {"readAll", [](HttpResponseStream& s) { s.readAll(); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        // Each read gets its own stream, and "b\n" is still unread when it is cancelled, so the
        // exception cannot come from running out of data.
        auto stream = HttpResponseStream::fromResponse(response, {"a\n", "b\n"});
        EXPECT_EQ(stream->nextLine(), "a");
        stream->cancel();
        EXPECT_THROW(read(*stream), CancellationError);
    }
}

TEST(TransportError, MapsToTheCoreErrorAsCallersExpect) {
    struct Case {
        TransportError error;
        ScrivetError expected;
        bool permanent;
        std::string logged; // what a log line says of it
    };
    // A certificate failure and any other failure both become a network error with the same
    // message; among these cases only the certificate one is permanent.
    const std::vector<Case> cases = {
        {TransportError::timedOut(), ScrivetError::timeout(), false, "timedOut: the request timed out"},
        {TransportError(TransportErrorKind::certificate, "untrusted"), ScrivetError::network("untrusted"), true,
         "certificate: untrusted"},
        {TransportError::other("connection refused"), ScrivetError::network("connection refused"), false,
         "other: connection refused"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toScrivetError(c.error), c.expected) << toRaw(c.error.kind());
        EXPECT_EQ(c.error.isPermanent(), c.permanent) << toRaw(c.error.kind());
        EXPECT_EQ(Log::describe(std::make_exception_ptr(c.error)), c.logged);
    }
}

TEST(HttpRequest, AppendsThePercentEncodedQueryAndReplacesHeadersWhateverTheirCase) {
    HttpRequest request;
    request.url = "https://example.test/rest/v1/items?select=*";
    request.query = {{"id", "eq.a b&c"}, {"ü", "x/y~"}};
    // The URL already has a query, so the new items are joined with "&" and its "*" stays as
    // written. Names are escaped as well as values: "ü" becomes its two UTF-8 bytes, %C3%BC.
    EXPECT_EQ(request.fullUrl(), "https://example.test/rest/v1/items?select=*&id=eq.a%20b%26c&%C3%BC=x%2Fy~");

    request.headers = {{"content-type", "text/plain"}, {"X-A", "1"}};
    // The existing header keeps its spelling and its place while its value changes, so no second
    // content type is added. The body's keys come out sorted, "a" before "b".
    request.setJsonBody(Json{{"b", 1}, {"a", "x"}});
    EXPECT_EQ(request.headers, (HttpHeaders{{"content-type", "application/json"}, {"X-A", "1"}}));
    EXPECT_EQ(request.body, R"({"a":"x","b":1})");
}

} // namespace
} // namespace scrivet
