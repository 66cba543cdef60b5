// The libcurl client against the loopback test backend. Time-outs here are real but short; every
// wait is bounded by a request's idle time-out or an explicit limit.

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "Support/TestBackend/TestBackend.hpp"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using test::BodyPiece;
using test::Gate;
using test::ScriptedResponse;

// Runs `body` and returns the TransportError it threw; fails the test when it threw none.
template <class F>
TransportError transportErrorOf(F&& body) {
    // Catches TransportError only. Any other exception, a CancellationError for instance, leaves
    // this helper and fails the test through GoogleTest.
    try {
        body();
    } catch (const TransportError& error) {
        return error;
    }
    // ADD_FAILURE records the failure but does not stop the function, so a value must still be
    // returned. A caller's check for the kind `other` would match it, yet the test has already
    // failed.
    ADD_FAILURE() << "no TransportError was thrown";
    return TransportError::other("none");
}

// GoogleTest builds a new fixture for each test, so connection counts, recorded requests and the
// client's connections start afresh every time.
class HttpClientTest : public ::testing::Test {
protected:
    HttpRequest request(std::string method, std::string_view path) const {
        HttpRequest r;
        r.method = std::move(method);
        r.url = backend.httpUrl(path);
        r.idleTimeout = 5s; // the bound of every wait unless a test says otherwise
        return r;
    }

    // Reads to the end of the body. An error or cancellation in the middle passes through to the
    // caller, and the lines read so far are lost.
    std::vector<std::string> allLines(HttpResponseStream& stream) {
        std::vector<std::string> lines;
        while (auto line = stream.nextLine()) lines.push_back(*line);
        return lines;
    }

    // Declared before the client because the client's initializer asks it for its certificate
    // authority. Members are destroyed in reverse order, so the client goes first while its server
    // still exists.
    test::TestBackend backend;
    std::shared_ptr<HttpClient> client = makeCurlHttpClient({{backend.certificateAuthorityPem()}});
};

TEST_F(HttpClientTest, SendsMethodTargetHeadersAndBodyExactlyAndReadsTheReply) {
    // One handler serves every method. A reply to HEAD carries no body, hence the empty text in
    // that case.
    backend.route("*", "/echo", [](const test::RecordedRequest& received) {
        auto reply = ScriptedResponse::text(201, received.method == "HEAD" ? "" : "reply to " + received.method);
        reply.headers.push_back({"X-Reply", "yes"});
        return reply;
    });
    // The explicit length of 16 keeps what follows the embedded NUL; built from the literal alone,
    // the string would end after "multi". The 0xFF byte is not valid UTF-8, so the body has to
    // pass as raw bytes.
    std::string binary("multi\0part\xff--B\r\n", 16);
    struct Case {
        std::string method;
        std::vector<std::pair<std::string, std::string>> query;
        std::optional<std::string> body;
        std::optional<std::string> contentType;
        std::string expectedQuery;
    };
    const std::vector<Case> cases = {
        {"GET", {{"q", "a b&c"}, {"ü", "/"}}, std::nullopt, std::nullopt, "q=a%20b%26c&%C3%BC=%2F"},
        {"HEAD", {}, std::nullopt, std::nullopt, ""},
        {"POST", {}, R"({"a":1})", "application/json", ""},
        {"POST", {}, binary, "multipart/form-data; boundary=B", ""},
        {"POST", {}, std::nullopt, std::nullopt, ""},
        {"PATCH", {{"id", "eq.7"}}, "{}", "application/json", "id=eq.7"},
        {"DELETE", {}, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body.value_or("(no body)"));
        // Clearing in each round lets the checks below expect exactly one recorded request and
        // read it at index 0.
        backend.clearRequests();
        auto r = request(c.method, "/echo");
        r.query = c.query;
        // Deliberately not in alphabetical order, so that a client which sorted its headers would
        // fail the order check below.
        r.headers = {{"X-Second", "2"}, {"X-First", "1"}, {"X-Empty", ""}};
        if (c.contentType == "application/json") r.setJsonBody(Json::parse(*c.body));
        else if (c.contentType) r.setMultipartBody("B", *c.body);

        const auto response = client->send(r);
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.header("x-reply"), "yes");
        EXPECT_EQ(response.body, c.method == "HEAD" ? "" : "reply to " + c.method);

        const auto received = backend.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, c.method);
        EXPECT_EQ(received[0].path, "/echo");
        EXPECT_EQ(received[0].query, c.expectedQuery);
        EXPECT_EQ(received[0].body, c.body.value_or(""));
        // Without a body the expected value is nullopt: libcurl by itself labels a POST as form
        // data, and that default must not get out.
        EXPECT_EQ(received[0].header("Content-Type"), c.contentType);
        // libcurl can add "Expect: 100-continue" to a request with a body and then wait for the
        // server's go-ahead before sending it.
        EXPECT_EQ(received[0].header("Expect"), std::nullopt);
        // libcurl takes "Name:" with nothing after it as an order to leave the header out, so an
        // empty value needs its special form to arrive.
        EXPECT_EQ(received[0].header("X-Empty"), "");
        std::vector<std::string> names;
        for (const auto& header : received[0].headers) names.push_back(header.name);
        // Compares positions in the received list. If X-Second were missing, its search would give
        // the end, which is not less than anything, and the check would fail.
        EXPECT_LT(std::find(names.begin(), names.end(), "X-Second"), std::find(names.begin(), names.end(), "X-First"));
    }
}

TEST_F(HttpClientTest, ConsecutiveRequestsReuseOneConnection) {
    backend.route("HEAD", "/warm", ScriptedResponse::text(200, ""));
    backend.route("POST", "/work", ScriptedResponse::text(200, "done"));
    EXPECT_EQ(client->send(request("HEAD", "/warm")).status, 200);
    auto work = request("POST", "/work");
    work.body = "payload";
    EXPECT_EQ(client->send(work).body, "done");
    EXPECT_EQ(client->send(work).body, "done");
    // Three requests over one connection: neither the HEAD, whose reply has no body, nor the
    // change of method may cost a new one.
    EXPECT_EQ(backend.connectionCount(), 1u);
}

TEST_F(HttpClientTest, TheHeadArrivesBeforeTheBodyAndTheBodyStreamsAsItComes) {
    Gate second;
    // The second piece is held until the gate opens. Reading the head and the first line before
    // that proves that neither waits for the rest of the body.
    backend.route("POST", "/events", ScriptedResponse::eventStream({{"data: one\n"}, {"data: two\n", 0ms, second}}));
    auto stream = client->open(request("POST", "/events"));
    EXPECT_EQ(stream->head().status, 200);
    EXPECT_EQ(stream->head().header("Content-Type"), "text/event-stream");
    EXPECT_EQ(stream->nextLine(), "data: one");
    second.open();
    EXPECT_EQ(stream->nextLine(), "data: two");
    EXPECT_EQ(stream->nextLine(), std::nullopt);
}

TEST_F(HttpClientTest, SplitsAnEventStreamIntoLinesWhereverTheServerCutsIt) {
    // Mixes all three line ends: CR LF, a lone CR and a lone LF. The last line has no end at all
    // and must still be delivered.
    const std::string body = "data: a\r\n\r\ndata: b\rdata: c\n\n: comment\r\ndata: d";
    const std::vector<std::string> expected = {"data: a", "", "data: b", "data: c", "", ": comment", "data: d"};
    // Tries each of the 45 places where the 46 bytes can be cut into two non-empty pieces. A cut
    // at 8 leaves "data: a\r" and "\n\r\n...": the LF must be joined to the CR before it, or an
    // extra empty line would appear.
    for (std::size_t cut = 1; cut < body.size(); ++cut) {
        backend.route("GET", "/cut", ScriptedResponse::eventStream({{body.substr(0, cut)}, {body.substr(cut), 2ms}}));
        auto stream = client->open(request("GET", "/cut"));
        EXPECT_THAT(allLines(*stream), ElementsAreArray(expected)) << "cut at " << cut;
    }
}

TEST_F(HttpClientTest, TheIdleTimeOutBoundsEachWaitNotTheWholeTransfer) {
    std::vector<BodyPiece> steady;
    // Eight pieces 100 ms apart take about 800 ms, twice the 400 ms idle limit used below, though
    // no single gap comes near that limit.
    for (int i = 0; i < 8; ++i) steady.push_back({"data: " + std::to_string(i) + "\n", 100ms});
    struct Case {
        const char* name;
        ScriptedResponse reply;
        std::chrono::milliseconds idle;
        std::optional<std::chrono::milliseconds> total;
        bool timesOut;
    };
    auto stalledHead = ScriptedResponse::text(200, "late");
    stalledHead.headerDelay = 1500ms;
    const std::vector<Case> cases = {
        {"slow but steady stream", ScriptedResponse::eventStream(steady), 400ms, std::nullopt, false},
        {"stall before a piece", ScriptedResponse::eventStream({{"data: 0\n"}, {"data: 1\n", 1500ms}}), 300ms,
         std::nullopt, true},
        {"stall before the head", stalledHead, 300ms, std::nullopt, true},
        {"steady stream past the total limit", ScriptedResponse::eventStream(steady), 400ms, 350ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.route("GET", "/slow", c.reply);
        auto r = request("GET", "/slow");
        r.idleTimeout = c.idle;
        // The total limit is a separate bound and is off when nullopt. At 350 ms it ends the
        // steady stream after a few pieces, although the idle limit never runs out.
        r.totalTimeout = c.total;
        if (c.timesOut) {
            EXPECT_EQ(transportErrorOf([&] { client->send(r); }).kind(), TransportErrorKind::timedOut);
        } else {
            // Each piece, such as "data: 0\n", has 8 bytes and there are 8 of them, so the whole
            // body is 64 bytes.
            EXPECT_EQ(client->send(r).body.size(), 8u * 8u);
        }
    }
}

TEST_F(HttpClientTest, TheIdleTimeOutCountsEveryByteReceivedTheHeadsToo) {
    // Replies dripped a few bytes at a time, so that the status line alone takes several writes.
    const auto dripped = [](std::size_t bytes, std::chrono::milliseconds every, bool keepAlive) {
        ScriptedResponse reply;
        if (keepAlive) reply = ScriptedResponse::text(200, "ok");
        else reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        reply.dripBytes = bytes;
        reply.dripEvery = every;
        return reply;
    };
    struct Case {
        const char* name;
        ScriptedResponse reply;
        bool overReusedConnection;
        bool timesOut;
    };
    // At 4 bytes each 100 ms the status line takes five writes, longer than the 300 ms idle limit,
    // so a client that counted only complete lines would give up. At 20 bytes the first write ends
    // inside the second header line, and the 1500 ms of silence after it must time out.
    const std::vector<Case> cases = {
        {"a head dripped in pieces smaller than a line", dripped(4, 100ms, false), false, false},
        {"the same over a reused connection", dripped(8, 100ms, true), true, false},
        {"a head that stops arriving", dripped(20, 1500ms, false), false, true},
        {"the same over a reused connection", dripped(20, 1500ms, true), true, true},
    };
    backend.route("GET", "/warm", ScriptedResponse::text(200, "warm"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.route("GET", "/drip", c.reply);
        // The warm-up request opens the connection that the dripped reply will use. The second
        // assertion makes sure it is a new one, so nothing left from the case before takes part.
        if (c.overReusedConnection) {
            const auto before = backend.connectionCount();
            ASSERT_EQ(client->send(request("GET", "/warm")).body, "warm");
            ASSERT_EQ(backend.connectionCount(), before + 1);
        }
        // Taken after the warm-up, so an unchanged count at the end shows that the dripped reply
        // came over the warm connection.
        const auto connections = backend.connectionCount();
        auto r = request("GET", "/drip");
        r.idleTimeout = 300ms;
        if (c.timesOut) {
            EXPECT_EQ(transportErrorOf([&] { client->send(r); }).kind(), TransportErrorKind::timedOut);
        } else {
            EXPECT_EQ(client->send(r).body, "ok");
        }
        if (c.overReusedConnection) {
            EXPECT_EQ(backend.connectionCount(), connections);
        }
    }
}

// Cancels `source` once the calling test has had time to start waiting; the wait it stops would
// otherwise last until a 5 s idle time-out or a gate that never opens.
std::jthread cancelSoon(CancelSource& source) {
    // The thread keeps a reference to the source, and a jthread joins when destroyed. Callers must
    // declare the result after the source, so that the join comes before the source goes away.
    return std::jthread([&source] {
        std::this_thread::sleep_for(50ms);
        source.request_stop();
    });
}

TEST_F(HttpClientTest, CancellingStopsTheTransferAtAnyMoment) {
    Gate never;
    // The first piece comes at once and the second never does. Reading "data: first" therefore
    // puts a test in the middle of the body, with the next read sure to block.
    backend.route("GET", "/stream", ScriptedResponse::eventStream({{"data: first\n"}, {"data: never\n", 0ms, never}}));
    auto lateHead = ScriptedResponse::text(200, "late");
    lateHead.headerDelay = 3s;
    backend.route("GET", "/late", lateHead);
    backend.route("GET", "/quick", ScriptedResponse::text(200, "quick"));

    {
        SCOPED_TRACE("mid-stream");
        CancelSource source;
        auto stream = client->open(request("GET", "/stream"), source.get_token());
        // Makes sure the transfer is past its head before the canceller starts; otherwise the
        // cancellation could land on an earlier stage.
        ASSERT_EQ(stream->nextLine(), "data: first");
        auto canceller = cancelSoon(source);
        // Without cancellation the read would end by the 5 s idle time-out instead.
        EXPECT_THROW(stream->nextLine(), CancellationError);
        EXPECT_THROW(stream->nextChunk(), CancellationError); // and stays cancelled
    }
    {
        SCOPED_TRACE("waiting for the head");
        CancelSource source;
        auto canceller = cancelSoon(source);
        // Here open itself is the call that blocks, because it returns only once the head has
        // arrived.
        EXPECT_THROW(client->open(request("GET", "/late"), source.get_token()), CancellationError);
    }
    {
        SCOPED_TRACE("before sending");
        backend.clearRequests();
        CancelSource source;
        source.request_stop();
        EXPECT_THROW(client->send(request("GET", "/stream"), source.get_token()), CancellationError);
        // A token that is already stopped must prevent the request from being sent at all, not
        // just discard its reply.
        EXPECT_TRUE(backend.requests().empty());
    }
    {
        SCOPED_TRACE("the stream's own cancel, from another thread, mid-body");
        auto stream = client->open(request("GET", "/stream"));
        // nextChunk hands out the bytes as they came, line end included, whereas nextLine removes
        // it.
        ASSERT_EQ(stream->nextChunk(), "data: first\n");
        // No token is involved: cancel is called while the test thread blocks in readAll. The
        // thread uses the stream by reference and is declared after it, so it is joined before the
        // stream is destroyed.
        std::jthread canceller([&] {
            std::this_thread::sleep_for(50ms);
            stream->cancel();
        });
        EXPECT_THROW(stream->readAll(), CancellationError);
    }
    {
        SCOPED_TRACE("dropping the stream");
        auto stream = client->open(request("GET", "/stream"));
        ASSERT_EQ(stream->nextLine(), "data: first");
        stream.reset(); // must not wait for the gated piece
        // The abandoned transfer must not block or spoil the client for the next request.
        EXPECT_EQ(client->send(request("GET", "/quick")).body, "quick");
    }
}

TEST_F(HttpClientTest, ARedirectIsTheResultAndIsNotFollowed) {
    // A 307 keeps the method and the body, so a client that followed it would POST to the target
    // and come back with 200 and "followed".
    backend.route("POST", "/moved", ScriptedResponse::redirect(307, backend.httpUrl("/target")));
    backend.route("POST", "/target", ScriptedResponse::text(200, "followed"));
    auto r = request("POST", "/moved");
    r.setJsonBody(Json::object());
    const auto response = client->send(r);
    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(response.header("Location"), backend.httpUrl("/target"));
    // Checks the server's side as well: the target must not have been contacted, even with its
    // reply thrown away.
    ASSERT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(backend.requests()[0].path, "/moved");
}

TEST_F(HttpClientTest, TheFirstBodyByteHookRunsOnceAndOnlyWhenABodyIsSent) {
    // Atomic because the hook and the route handler may run on threads other than the test's. The
    // -1 tells a handler that never ran from one that saw no calls.
    std::atomic<int> calls{0};
    std::atomic<int> callsWhenServerHadTheBody{-1};
    backend.route("*", "/upload", [&](const test::RecordedRequest&) {
        // Samples the counter when the request is handled, before the reply. A 1 here shows that
        // the hook ran while the request was going out, not after the exchange had ended.
        callsWhenServerHadTheBody = calls.load();
        return ScriptedResponse::text(200, "ok");
    });
    struct Case {
        std::string method;
        std::optional<std::string> body;
        int expectedCalls;
    };
    // Four megabytes need many writes, yet the hook must fire for the first alone; one byte must
    // be enough to fire it; no body means no call.
    const std::vector<Case> cases = {
        {"POST", std::string(4 * 1024 * 1024, 'a'), 1},
        {"POST", std::string("x"), 1},
        {"GET", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " of " + std::to_string(c.body ? c.body->size() : 0) + " bytes");
        calls = 0;
        auto r = request(c.method, "/upload");
        r.body = c.body;
        r.idleTimeout = 60s; // a sanitized client on a loaded machine can stall seconds in four megabytes
        r.onFirstBodyByteSent = [&] { ++calls; };
        EXPECT_EQ(client->send(r).status, 200);
        EXPECT_EQ(calls, c.expectedCalls);
        EXPECT_EQ(callsWhenServerHadTheBody, c.expectedCalls);
    }
}

TEST_F(HttpClientTest, AThrowingFirstBodyByteHookIsLoggedAndTheTransferGoesOn) {
    ScopedMemoryLog memory;
    backend.route("POST", "/upload", ScriptedResponse::text(200, "ok"));
    auto r = request("POST", "/upload");
    r.body = "payload";
    // A fault in the hook may cost neither the upload nor the reply. The checks below look for the
    // whole payload at the server, the normal answer at the client, and the exception's text in
    // the log.
    r.onFirstBodyByteSent = [] { throw std::runtime_error("hook broke"); };
    EXPECT_EQ(client->send(r).body, "ok");
    EXPECT_EQ(backend.requests().back().body, "payload");
    EXPECT_TRUE(memory.sink().contains("hook broke"));
}

TEST_F(HttpClientTest, SizeCapsAreEnforcedWhileReading) {
    backend.route("GET", "/thousand", ScriptedResponse::text(200, std::string(1000, 'x')));
    auto endless = ScriptedResponse::eventStream({});
    // 64 pieces of 16 KiB make 1 MiB, ten times the cap set below; the seventh piece already
    // brings the total to 112 KiB. The gate behind them never opens, so the reply has no end.
    for (int i = 0; i < 64; ++i) endless.pieces.push_back({std::string(16 * 1024, 'y')});
    endless.pieces.push_back({"never", 0ms, Gate()});
    backend.route("GET", "/endless", endless);
    // Neither piece alone exceeds the 1000-byte line cap. Only their sum of 1200 does, so the
    // count has to carry on from one piece to the next.
    backend.route("GET", "/long-line", ScriptedResponse::eventStream({{std::string(600, 'z')}, {std::string(600, 'z') + "\n"}}));

    auto r = request("GET", "/thousand");
    // The cap is inclusive: 1000 bytes pass a limit of 1000 and fail a limit of 999.
    r.maxBodyBytes = 1000;
    EXPECT_EQ(client->send(r).body.size(), 1000u);
    r.maxBodyBytes = 999;
    EXPECT_THAT(transportErrorOf([&] { client->send(r); }).message(), HasSubstr("larger than 999 bytes"));

    // The body never ends: only the cap can stop it before the idle time-out.
    r = request("GET", "/endless");
    r.maxBodyBytes = 100 * 1024;
    const auto capped = transportErrorOf([&] { client->send(r); });
    EXPECT_EQ(capped.kind(), TransportErrorKind::other);
    EXPECT_THAT(capped.message(), HasSubstr("larger than"));

    r = request("GET", "/long-line");
    r.maxLineBytes = 1000;
    // Opening succeeds, because the line cap applies when a line is read.
    auto stream = client->open(r);
    const auto tooLong = transportErrorOf([&] { stream->nextLine(); });
    EXPECT_EQ(tooLong.kind(), TransportErrorKind::other);
    EXPECT_THAT(tooLong.message(), HasSubstr("longer than 1000 bytes"));
}

TEST_F(HttpClientTest, ABodyLargerThanTheReadAheadArrivesWholeAndInOrderWhenTheReaderLags) {
    // Several times the bytes the transfer may hold for its reader, every position distinct, and
    // lines of varying length: the transfer has to pause and go on many times.
    std::string body;
    for (int i = 0; body.size() < 6 * 1024 * 1024; ++i) {
        // Every third line, starting with the first, ends in CR LF and the others in LF. For
        // example, i = 3 gives "data: 3xxx\r\n" and i = 4 gives "data: 4xxxx\n".
        body += "data: " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + (i % 3 ? "\n" : "\r\n");
    }
    backend.route("GET", "/large", ScriptedResponse::text(200, body));
    for (const bool byLines : {false, true}) {
        SCOPED_TRACE(byLines ? "by lines" : "by pieces");
        auto stream = client->open(request("GET", "/large"));
        std::this_thread::sleep_for(100ms); // the transfer runs ahead until it has to pause
        std::string received;
        if (byLines) {
            std::size_t lines = 0;
            while (auto line = stream->nextLine()) {
                // nextLine drops the line end, so it is put back by the rule that built the body.
                // A lost, doubled or reordered line would make the texts differ.
                received += *line + (lines % 3 ? "\n" : "\r\n");
                ++lines;
            }
        } else {
            while (auto chunk = stream->nextChunk()) received += *chunk;
        }
        EXPECT_EQ(received.size(), body.size());
        // EXPECT_TRUE on the comparison keeps a mismatch from printing two texts of six megabytes,
        // which EXPECT_EQ would do.
        EXPECT_TRUE(received == body);
    }
}

// A reply's body holds about its own size: a short one is not kept in a block made for a long one
// (every request of a take would hold and free such a block), and a long one arrives whole.
TEST_F(HttpClientTest, AReplysBodyHoldsRoomForItselfNotForTheLongestBody) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{120}, std::size_t{20 * 1024}, std::size_t{300 * 1024},
                                   std::size_t{3 * 1024 * 1024}}) {
        std::string body;
        // Running numbers make shifted or repeated blocks visible. The loop can overshoot by part
        // of a number, and the resize trims the text to the exact size.
        for (std::size_t i = 0; body.size() < size; ++i) body += std::to_string(i) + ",";
        body.resize(size);
        backend.route("GET", "/sized", ScriptedResponse::text(200, body));
        const auto reply = client->send(request("GET", "/sized"));
        EXPECT_TRUE(reply.body == body) << size;
        // The factor of two leaves room for a buffer that grows by doubling, and the 16 KiB for a
        // small starting block. A body of 120 bytes may thus hold at most 16,624.
        EXPECT_LE(reply.body.capacity(), 2 * size + 16 * 1024) << size;
    }
}

TEST_F(HttpClientTest, MalformedOrBrokenRepliesEndInAClearError) {
    auto truncatedChunks = ScriptedResponse::eventStream({{"data: a\n"}, {"data: b\n"}});
    // Both lines arrive whole, but the connection goes before the chunked body is properly ended.
    // This must be an error, or a cut-off stream would pass for a complete one.
    truncatedChunks.dropAfterBody = true;
    ScriptedResponse shortBody;
    // Announces 100 bytes and sends 10 before the connection drops.
    shortBody.contentLength = 100;
    shortBody.pieces = {{std::string(10, 'x')}};
    shortBody.dropAfterBody = true;
    ScriptedResponse badHeader;
    // 0xC3 opens a two-byte UTF-8 sequence, but a CR follows it, so the header value is not valid
    // text.
    badHeader.raw = "HTTP/1.1 200 OK\r\nX-Name: caf\xc3\r\nContent-Length: 2\r\n\r\nok";
    ScriptedResponse garbage;
    garbage.raw = "this is not HTTP\r\n\r\n";
    ScriptedResponse nothing;
    nothing.raw = "";
    ScriptedResponse badChunkSize;
    // A chunk size is written in hexadecimal, which "zz" is not.
    badChunkSize.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n";

    const std::vector<std::pair<const char*, ScriptedResponse>> cases = {
        {"truncated chunked body", truncatedChunks}, {"fewer bytes than announced", shortBody},
        {"invalid UTF-8 in a header", badHeader},   {"no HTTP at all", garbage},
        {"connection closed at once", nothing},      {"malformed chunk size", badChunkSize},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        backend.route("GET", "/bad", reply);
        // Opening and reading share one lambda because the cases fail at different moments: some
        // before there is a head, others only once the body is read.
        const auto error = transportErrorOf([&] {
            auto stream = client->open(request("GET", "/bad"));
            allLines(*stream);
        });
        EXPECT_EQ(error.kind(), TransportErrorKind::other);
        EXPECT_FALSE(error.message().empty());
    }
    // The client is still usable afterwards.
    backend.route("GET", "/fine", ScriptedResponse::text(200, "fine"));
    EXPECT_EQ(client->send(request("GET", "/fine")).body, "fine");
}

TEST_F(HttpClientTest, ContentLengthValuesThatDisagreeAreRefused) {
    struct Case {
        const char* name;
        std::string fields;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"one value", "Content-Length: 2\r\n", true},
        {"the same value twice", "Content-Length: 2\r\ncontent-length: 02\r\n", true},
        {"the same value listed twice", "Content-Length: 2, 2\r\n", true},
        {"two fields that differ", "Content-Length: 2\r\nContent-Length: 5\r\n", false},
        {"a list whose values differ", "Content-Length: 2, 5\r\n", false},
        {"a value that is no number", "Content-Length: 2x\r\n", false},
        {"an empty list member", "Content-Length: 2,\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedResponse reply;
        // The bytes after the head are longer than any length given. A length of 2 yields "ok"
        // while 5 would yield "okay ", so choosing between differing values would change the body
        // without notice.
        reply.raw = "HTTP/1.1 200 OK\r\n" + c.fields + "\r\nokay more";
        backend.route("GET", "/length", reply);
        if (c.accepted) {
            EXPECT_EQ(client->send(request("GET", "/length")).body, "ok");
        } else {
            const auto error = transportErrorOf([&] { client->send(request("GET", "/length")); });
            EXPECT_EQ(error.kind(), TransportErrorKind::other);
            // The message has to name the header, so a failure for some other reason does not
            // satisfy the test.
            EXPECT_THAT(error.message(), HasSubstr("Content-Length"));
        }
    }
}

TEST_F(HttpClientTest, AResponseHeadOverTheCapFailsAsHeaderTooLarge) {
    constexpr std::size_t cap = 64 * 1024;
    // A reply whose head (status line, header lines, blank line) takes exactly `headBytes`, in one
    // big header or in many small ones.
    const auto replyWithHead = [](std::size_t headBytes, bool manyHeaders) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
        const std::size_t fixed = head.size() + 2;
        if (manyHeaders) {
            // Each filler line is exactly 40 bytes: "X-100000: " takes 10, the value 28 and the
            // line end 2. The loop leaves the remainder to the X-Big line below.
            for (int i = 0; head.size() + 2 + 40 < headBytes; ++i) {
                const std::string name = "X-" + std::to_string(100000 + i) + ": ";
                head += name + std::string(40 - name.size() - 2, 'v') + "\r\n";
            }
        }
        const std::string big = "X-Big: ";
        // Fills the head up to the exact size. The subtracted numbers are the X-Big line's own end
        // and the closing blank line, 2 bytes each, and the name. With one header at the cap,
        // 65,536 - 36 - 2 - 7 - 2 gives a value of 65,489 bytes; with many, 1,637 filler lines
        // leave 9.
        head += big + std::string(headBytes - head.size() - 2 - big.size() - 2, 'b') + "\r\n";
        EXPECT_GE(headBytes, fixed);
        ScriptedResponse reply;
        reply.raw = head + "\r\nok";
        // The two extra bytes are the body "ok", which does not count towards the head.
        EXPECT_EQ(reply.raw->size(), headBytes + 2);
        return reply;
    };
    struct Case {
        const char* name;
        std::size_t headBytes;
        bool manyHeaders;
        bool accepted;
    };
    // The cap is inclusive, and the pairs one byte apart show that it covers the head as a whole,
    // not each header. The last case is refused by another limit but must report the same error.
    const std::vector<Case> cases = {
        {"one header, a head of exactly the cap", cap, false, true},
        {"many headers, a head of exactly the cap", cap, true, true},
        {"one header, a byte over", cap + 1, false, false},
        {"many headers, a byte over", cap + 1, true, false},
        {"a line beyond the transport's own limit", 300 * 1024, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.route("GET", "/big-head", replyWithHead(c.headBytes, c.manyHeaders));
        if (c.accepted) {
            const auto response = client->send(request("GET", "/big-head"));
            EXPECT_EQ(response.body, "ok");
            EXPECT_TRUE(response.header("X-Big"));
        } else {
            const auto error = transportErrorOf([&] { client->send(request("GET", "/big-head")); });
            EXPECT_EQ(error.kind(), TransportErrorKind::other);
            EXPECT_THAT(error.message(), HasSubstr("header too large"));
        }
    }
    // The client is still usable afterwards.
    backend.route("GET", "/fine", ScriptedResponse::text(200, "fine"));
    EXPECT_EQ(client->send(request("GET", "/fine")).body, "fine");
}

TEST_F(HttpClientTest, TlsTrustsOnlyTheGivenAuthorityAndAnUntrustedServerIsPermanent) {
    backend.route("GET", "/secure", ScriptedResponse::text(200, "secret"));
    auto r = request("GET", "/secure");
    // request() builds a plain HTTP address, so it is replaced by the TLS one.
    r.url = backend.httpsUrl("/secure");
    EXPECT_EQ(client->send(r).body, "secret");
    EXPECT_TRUE(backend.requests().back().tls);

    // Built without an authority, this client does not know the one that signed the test server's
    // certificate. The same request must now fail, and as permanent, since trying again cannot
    // change the outcome.
    auto systemTrust = makeCurlHttpClient();
    const auto error = transportErrorOf([&] { systemTrust->send(r); });
    EXPECT_EQ(error.kind(), TransportErrorKind::certificate);
    EXPECT_TRUE(error.isPermanent());
}

TEST_F(HttpClientTest, RequestsThatCannotBeSentFailWithoutReachingTheServer) {
    std::uint16_t closedPort;
    {
        test::TestBackend gone;
        // The port is noted while the backend lives. Leaving the block destroys the backend, so
        // nothing listens there when the request is made.
        closedPort = gone.port();
    }
    auto refused = request("GET", "/");
    refused.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    auto injected = request("GET", "/x");
    // Passed on as it is, the CR LF would end this header and start a second one of the value's
    // choosing.
    injected.headers = {{"X-Evil", "a\r\nX-Injected: 1"}};
    auto badName = request("GET", "/x");
    badName.headers = {{"Bad Name", "1"}};
    // The request line is divided by spaces, so a space inside the method would shift its parts.
    auto badMethod = request("GE T", "/x");
    auto otherScheme = request("GET", "/x");
    // libcurl can read file URLs itself, so the client has to refuse the scheme or it would return
    // a local file as a reply.
    otherScheme.url = "file:///etc/hostname";

    for (const auto& r : {refused, injected, badName, badMethod, otherScheme}) {
        SCOPED_TRACE(r.method + " " + r.url);
        const auto error = transportErrorOf([&] { client->send(r); });
        EXPECT_EQ(error.kind(), TransportErrorKind::other);
        EXPECT_FALSE(error.message().empty());
    }
    // The three requests with a bad header or method do point at this live server, so an empty
    // record shows they were stopped before sending.
    EXPECT_TRUE(backend.requests().empty());
}

// --- Body lines as a stream -------------------------------------------------------------------------

TEST_F(HttpClientTest, BodyLinesGivesEveryLineWhereverTheServerCutsAndEndsWithTheBody) {
    // Line ends split between pieces (CR | LF), empty lines, a last line without an end, and
    // one piece holding several lines.
    const std::vector<std::vector<std::string>> cuts = {
        {"data: a\r", "\n\r", "\ndata: b\rdata: c\n", "\n: comment\r\nda", "ta: d"},
        {"d", "ata: a\r\n\r\ndata: b\r", "data: c\n\n: comment\r", "\n", "data: d"},
        {"data: a\r\n\r\ndata: b\rdata: c\n\n: comment\r\ndata: d"},
    };
    const std::vector<std::string> expected = {"data: a", "", "data: b", "data: c", "", ": comment", "data: d"};
    for (const auto& pieces : cuts) {
        std::vector<BodyPiece> body;
        // The short pause before each piece makes it likely that the client receives the pieces
        // separately, not merged into one read.
        for (const auto& piece : pieces) body.push_back({piece, 2ms});
        backend.route("GET", "/lines", ScriptedResponse::eventStream(body));
        // The line stream takes over the opened response, so the test keeps no handle of its own
        // to the transfer.
        auto lines = bodyLines(client->open(request("GET", "/lines")));
        std::vector<std::string> seen;
        while (auto line = lines.next()) seen.push_back(*line);
        EXPECT_THAT(seen, ElementsAreArray(expected)) << "in " << pieces.size() << " pieces";
        // Asking again after the end must give the end again, neither block nor throw.
        EXPECT_EQ(lines.next(), std::nullopt);
    }
}

TEST_F(HttpClientTest, BodyLinesEndsWithTheTransfersErrorOrItsCancellation) {
    Gate never;
    backend.route("GET", "/stream", ScriptedResponse::eventStream({{"data: first\n"}, {"data: never\n", 0ms, never}}));
    auto broken = ScriptedResponse::eventStream({{"data: a\n"}});
    broken.dropAfterBody = true;
    backend.route("GET", "/broken", broken);
    {
        SCOPED_TRACE("a broken body");
        auto lines = bodyLines(client->open(request("GET", "/broken")));
        // The complete line is still delivered, and the error comes only at the next read.
        EXPECT_EQ(lines.next(), "data: a");
        EXPECT_THROW(lines.next(), TransportError);
    }
    {
        SCOPED_TRACE("the token given to open");
        CancelSource source;
        // The token belongs to the transfer here. The consumer passes none to next, yet its
        // blocked read must end with the cancellation.
        auto lines = bodyLines(client->open(request("GET", "/stream"), source.get_token()));
        EXPECT_EQ(lines.next(), "data: first");
        auto canceller = cancelSoon(source);
        EXPECT_THROW(lines.next(), CancellationError);
    }
    {
        SCOPED_TRACE("the consumer's token");
        CancelSource source;
        auto lines = bodyLines(client->open(request("GET", "/stream")));
        // The reverse case: open gets no token, and the one given to next must interrupt the wait.
        // It is not yet stopped at this first call, so the line arrives normally.
        EXPECT_EQ(lines.next(source.get_token()), "data: first");
        auto canceller = cancelSoon(source);
        EXPECT_THROW(lines.next(source.get_token()), CancellationError);
    }
}

TEST_F(HttpClientTest, WhenTheLineConsumerStopsTheTransferEndsAndTheServerSeesTheConnectionGo) {
    Gate never;
    backend.route("GET", "/stream", ScriptedResponse::eventStream({{"data: first\n"}, {"data: never\n", 0ms, never}}));
    for (const bool dropStream : {false, true}) {
        SCOPED_TRACE(dropStream ? "the stream is dropped" : "the stream is cancelled");
        // The count keeps growing over both rounds, so each round waits for one more than it
        // found.
        const auto closedBefore = backend.closedConnectionCount();
        auto r = request("GET", "/stream");
        r.idleTimeout = 60s; // far beyond the wait below: only the consumer's end can close the connection
        // Held by pointer so that one round can destroy the stream at a chosen moment, while the
        // other cancels it and goes on using it.
        auto lines = std::make_unique<AsyncStream<std::string>>(bodyLines(client->open(r)));
        ASSERT_EQ(lines->next(), "data: first");
        if (dropStream) {
            lines.reset();
        } else {
            lines->cancel();
            EXPECT_EQ(lines->next(), std::nullopt); // a stream its consumer left gives nothing more
        }
        // Only the client's leaving ends this connection: the reply waits for a gate that stays shut.
        EXPECT_TRUE(backend.waitForClosedConnections(closedBefore + 1, 5s));
    }
    // The client goes on with a fresh connection.
    backend.route("GET", "/quick", ScriptedResponse::text(200, "quick"));
    // The earlier connections were closed in mid-reply and cannot serve again, so this shows the
    // client recovers by itself.
    EXPECT_EQ(client->send(request("GET", "/quick")).body, "quick");
}

} // namespace
} // namespace scrivet
