#pragma once
// The realtime speech service's websocket on the test backend, "/transcribe-websocket": it reads the
// configuration message (a JSON object with an "api_key"; anything else gets a 400 error frame and a
// close), records every binary frame, the empty end of stream and anything sent after it, and answers
// from a script: token frames, the finished frame, error frames, delays, silence, a dropped connection
// and a close frame, or a close handshake it never answers.

#include "Support/TestBackend/TestBackend.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::test {

struct TranscribeStep {
    enum class Kind { send, sendBinary, delay, drop, close, awaitClientClose };
    Kind kind = Kind::send;
    std::string text;
    Millis delay{0};
    std::uint16_t code = 1000;

    // One text message (a frame made below, or anything else).
    static TranscribeStep send(std::string text) { return {Kind::send, std::move(text), Millis(0), 0}; }
    static TranscribeStep sendBinary(std::string bytes) { return {Kind::sendBinary, std::move(bytes), Millis(0), 0}; }
    static TranscribeStep wait(Millis delay) { return {Kind::delay, {}, delay, 0}; }
    // Ends TCP at once, without a close frame.
    static TranscribeStep drop() { return {Kind::drop, {}, Millis(0), 0}; }
    static TranscribeStep close(std::uint16_t code = 1000) { return {Kind::close, {}, Millis(0), code}; }
    // Waits until the client's close frame has come, at most `limit`.
    static TranscribeStep awaitClientClose(Millis limit) { return {Kind::awaitClientClose, {}, limit, 0}; }
};

struct TranscribeToken {
    std::string text;
    bool isFinal = true;
    std::optional<std::int64_t> startMs;
    std::optional<std::int64_t> endMs;
    std::optional<double> confidence;
    std::optional<std::string> language;
};

// What the server does on each connection that opens while the script is in place. The steps of a
// cue run in order on the connection's own thread (a delay holds only that connection's answers).
struct TranscribeScript {
    // When not 0, the upgrade is refused with this status.
    int rejectStatus = 0;
    // After a readable configuration message.
    std::vector<TranscribeStep> onConfig;
    // After the n-th binary frame (counted from 1).
    std::map<std::size_t, std::vector<TranscribeStep>> onAudioFrame;
    // After the end of stream; empty for silence.
    std::vector<TranscribeStep> onEos;
    // The server never answers the client's close frame: the connection ends only when the client
    // (or a drop step) ends TCP.
    bool holdClose = false;

    // Answers the end of stream with `tokens` in the finished frame, then closes with 1000.
    static TranscribeScript finishing(std::vector<TranscribeToken> tokens = {});
};

// What the server saw on one connection.
struct TranscribeConnection {
    RecordedRequest handshake;
    std::optional<std::string> config;
    std::vector<std::string> audio; // binary frames in arrival order
    bool eos = false;
    // Messages after the end of stream, and text messages that were neither configuration nor end
    // of stream.
    std::size_t afterEos = 0;
    std::vector<std::string> strayText;
    std::optional<WebSocketPeer::Close> clientClose;
    bool ended = false;

    // The binary frames joined.
    std::string pcm() const;
};

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestTranscribeSocket {
public:
    static constexpr std::string_view path = "/transcribe-websocket";

    // Serves the path with TranscribeScript::finishing() until script() replaces it.
    explicit TestTranscribeSocket(TestBackend& backend);
    // Waits for the connections' threads (their connections end with the backend or the client).
    ~TestTranscribeSocket();
    TestTranscribeSocket(const TestTranscribeSocket&) = delete;
    TestTranscribeSocket& operator=(const TestTranscribeSocket&) = delete;

    std::string url() const;
    // For connections that open from now on.
    void script(TranscribeScript script);

    std::vector<TranscribeConnection> connections() const;
    // Waits until `done` holds over the connections so far.
    bool waitUntil(const std::function<bool(const std::vector<TranscribeConnection>&)>& done, Millis timeout) const;

    // A result frame.
    static std::string tokenFrame(const std::vector<TranscribeToken>& tokens, bool finished = false,
                                  std::optional<std::int64_t> finalAudioProcMs = std::nullopt);
    static std::string finishedFrame(const std::vector<TranscribeToken>& tokens = {},
                                     std::optional<std::int64_t> finalAudioProcMs = std::nullopt);
    // An error frame; an empty type is left out.
    static std::string errorFrame(std::int64_t code, std::string_view type, std::string_view message);

    struct State;

private:
    TestBackend& backend_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
