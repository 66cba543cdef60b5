// The test backend's connections: accepting, telling TLS from plain by the first byte, reading
// HTTP requests and writing the scripted replies. Upgrades go on in the websocket sources.

#include "Support/TestBackend/TestBackendServer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <sys/socket.h>

#include <optional>

namespace scrivet::test {

namespace {

using boost::system::error_code;

// True once the client has closed its side: nothing more can be read and the peek sees the end.
bool clientHasLeft(tcp::socket& socket) {
    if (!socket.is_open()) return true;
    char byte;
    const auto received = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (received == 0) return true;
    return received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

// Waits for a piece's delay and gate; false when the client left meanwhile.
asio::awaitable<bool> waitForPiece(const BodyPiece& piece, tcp::socket& socket) {
    co_await sleepFor(piece.delay);
    while (piece.gate && !piece.gate->isOpen()) {
        if (clientHasLeft(socket)) co_return false;
        co_await sleepFor(Millis(5));
    }
    co_return true;
}

// The head of a scripted reply, with framing added unless the script wrote its own.
std::string formatHead(const ScriptedResponse& response, bool chunked) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
    head += str(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(response.status))));
    head += "\r\n";
    for (const auto& header : response.headers) head += header.name + ": " + header.value + "\r\n";
    const bool scriptedFraming =
        findHeader(response.headers, "Content-Length") || findHeader(response.headers, "Transfer-Encoding");
    if (!scriptedFraming) {
        if (chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            std::size_t length = response.body.size() + (response.sharedBody ? response.sharedBody->size() : 0);
            for (const auto& piece : response.pieces) length += piece.bytes.size();
            head += "Content-Length: " + std::to_string(response.contentLength.value_or(length)) + "\r\n";
        }
    }
    head += "\r\n";
    return head;
}

std::string chunkOf(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string size;
    for (std::size_t n = bytes.size(); n > 0 || size.empty(); n >>= 4) size.insert(size.begin(), hex[n & 0xf]);
    return size + "\r\n" + std::string(bytes) + "\r\n";
}

// Writes the bytes of one reply, at once or dripped as its script asks (a pause between two
// writes, the reply's first write at once). Once `cutAfter` bytes are out, a write ends with the
// error connection_aborted instead of writing more.
template <class Stream>
class ReplyWriter {
public:
    ReplyWriter(Stream& stream, const ScriptedResponse& response) : stream_(stream), response_(response) {}

    void cutAfter(std::size_t bytes) { cutAfter_ = bytes; }

    asio::awaitable<void> write(std::string_view bytes, error_code& ec) {
        bool cut = false;
        if (cutAfter_) {
            const std::size_t room = *cutAfter_ - std::min(*cutAfter_, written_);
            cut = bytes.size() > room;
            bytes = bytes.substr(0, room);
        }
        written_ += bytes.size();
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        if (response_.dripEvery.count() <= 0) {
            co_await asio::async_write(stream_, asio::buffer(bytes), token);
        } else {
            const std::size_t step = std::max<std::size_t>(response_.dripBytes, 1);
            for (std::size_t offset = 0; offset < bytes.size() && !ec; offset += step) {
                if (std::exchange(wrote_, true)) co_await sleepFor(response_.dripEvery);
                co_await asio::async_write(stream_, asio::buffer(bytes.substr(offset, step)), token);
            }
        }
        if (cut && !ec) ec = asio::error::connection_aborted;
    }

private:
    Stream& stream_;
    const ScriptedResponse& response_;
    bool wrote_ = false;
    std::size_t written_ = 0;
    std::optional<std::size_t> cutAfter_;
};

// The bytes of a reply before any chunk framing: the raw bytes, or the head and the body.
std::size_t replySize(const ScriptedResponse& response, std::string_view head) {
    if (response.raw) return response.raw->size();
    std::size_t size = head.size() + response.body.size() + (response.sharedBody ? response.sharedBody->size() : 0);
    for (const auto& piece : response.pieces) size += piece.bytes.size();
    return size;
}

// Writes one scripted reply, or its first half when `halfway`; false when the connection must
// close after it.
template <class Stream>
asio::awaitable<bool> writeReply(Stream& stream, const ScriptedResponse& response, bool headOnly,
                                 bool halfway = false) {
    error_code ec;
    ReplyWriter<Stream> writer(stream, response);
    const bool scriptedFraming =
        findHeader(response.headers, "Content-Length") || findHeader(response.headers, "Transfer-Encoding");
    const bool chunked = !scriptedFraming && !response.pieces.empty() && !response.contentLength;
    const std::string head = response.raw ? std::string() : formatHead(response, chunked);
    if (halfway) writer.cutAfter((headOnly && !response.raw ? head.size() : replySize(response, head)) / 2);
    if (response.raw) {
        co_await writer.write(*response.raw, ec);
        co_return false;
    }
    co_await writer.write(head, ec);
    if (ec) co_return false;
    if (headOnly) co_return true;
    if (!response.body.empty()) {
        co_await writer.write(response.body, ec);
        if (ec) co_return false;
    }
    if (response.sharedBody && !response.sharedBody->empty()) {
        co_await writer.write(*response.sharedBody, ec);
        if (ec) co_return false;
    }
    for (const auto& piece : response.pieces) {
        if (!co_await waitForPiece(piece, beast::get_lowest_layer(stream).socket())) co_return false;
        const std::string bytes = chunked ? chunkOf(piece.bytes) : piece.bytes;
        if (piece.bytes.empty() && chunked) continue; // an empty chunk would end the body
        co_await writer.write(bytes, ec);
        if (ec) co_return false;
    }
    if (response.dropAfterBody) co_return false;
    if (chunked) {
        co_await writer.write("0\r\n\r\n", ec);
        if (ec) co_return false;
    }
    co_return true;
}

// Serves the requests of one connection until it closes or turns into a websocket.
template <class Stream>
asio::awaitable<void> serve(TestBackend::Impl& impl, Stream& stream, beast::flat_buffer& buffer, bool isTls) {
    for (;;) {
        error_code ec;
        http::request_parser<http::string_body> parser;
        parser.header_limit(1024 * 1024);
        parser.body_limit(256 * 1024 * 1024);
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        auto request = parser.release();

        const auto outage = impl.currentOutage();
        if (outage == Outage::unreachable) {
            dropConnection(stream);
            co_return;
        }

        RecordedRequest recorded;
        recorded.method = str(request.method_string());
        const auto target = str(request.target());
        const auto question = target.find('?');
        recorded.path = target.substr(0, question);
        if (question != std::string::npos) recorded.query = target.substr(question + 1);
        for (const auto& field : request) recorded.headers.push_back({str(field.name_string()), str(field.value())});
        recorded.body = request.body();
        recorded.tls = isTls;
        impl.record(recorded);

        if (outage == Outage::failing) {
            auto failure = ScriptedResponse::json(503, R"({"message":"Service Unavailable"})");
            const bool upgrade = beast::websocket::is_upgrade(request);
            if (upgrade) failure.headers.push_back({"Connection", "close"});
            const bool keep = co_await writeReply(stream, failure, recorded.method == "HEAD");
            if (upgrade || !keep || !request.keep_alive()) {
                dropConnection(stream);
                co_return;
            }
            continue;
        }

        if (beast::websocket::is_upgrade(request)) {
            auto script = impl.findSocket(recorded.path);
            if (script && script->rejectStatus == 0) {
                co_await impl.serveWebSocket(std::move(stream), std::move(request), std::move(recorded),
                                             std::move(*script));
                co_return;
            }
            auto refusal = ScriptedResponse::text(script ? script->rejectStatus : 404, "websocket refused");
            refusal.headers.push_back({"Connection", "close"});
            co_await writeReply(stream, refusal, false);
            dropConnection(stream);
            co_return;
        }

        using Fault = TestBackend::Impl::Fault;
        const Fault fault = impl.drawFault();
        if (fault == Fault::dropUnanswered) {
            dropConnection(stream);
            co_return;
        }
        ScriptedResponse response;
        if (fault == Fault::unauthorized) {
            response = ScriptedResponse::json(401, R"({"code":401,"message":"Invalid JWT"})");
        } else if (auto handler = impl.findRoute(recorded.method, recorded.path)) {
            // A route that cannot read what a client sent answers 500 instead of ending the server.
            try {
                response = handler(recorded);
            } catch (const std::exception& error) {
                response = ScriptedResponse::text(500, std::string("route failed: ") + error.what());
            }
        } else {
            response = ScriptedResponse::text(404, "no route for " + recorded.method + " " + recorded.path);
        }
        co_await sleepFor(response.headerDelay + (fault == Fault::stall ? impl.faults.stall : Millis(0)));
        const bool keep =
            co_await writeReply(stream, response, recorded.method == "HEAD", fault == Fault::dropInReply);
        if (!keep || !request.keep_alive()) {
            dropConnection(stream);
            co_return;
        }
    }
}

} // namespace

asio::awaitable<void> TestBackend::Impl::acceptLoop() {
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        ++connections;
        if (currentOutage() == Outage::unreachable) {
            // Reset at once (no FIN): the client meets a server that cannot be reached.
            socket.set_option(asio::socket_base::linger(true, 0), ec);
            socket.close(ec);
            ends->add();
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec); // streamed pieces go out as they are written
        asio::co_spawn(io, serveConnection(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> TestBackend::Impl::serveConnection(tcp::socket socket) {
    // Counts the connection's end however the coroutine leaves.
    struct CountEnd {
        std::shared_ptr<ConnectionEnds> ends;
        ~CountEnd() { ends->add(); }
    } countEnd{ends};
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    error_code ec;
    const bool isTls = co_await beast::async_detect_ssl(stream, buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (!isTls) {
        co_await serve(*this, stream, buffer, false);
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), tls);
    const std::size_t used = co_await secure.async_handshake(asio::ssl::stream_base::server, buffer.data(),
                                                             asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    buffer.consume(used);
    co_await serve(*this, secure, buffer, true);
}

} // namespace scrivet::test
