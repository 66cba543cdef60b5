/*
 * Plays a scripted speech service over websockets and records what each client sent. Every
 * connection accepted before shutdown gets its own thread, which takes the client's messages one
 * by one, files them in that connection's record and runs the steps they cue. The records, the
 * threads and the stopping flag sit in one shared state under one mutex. Its condition variable
 * wakes both tests waiting on the records and threads paused in a delay step.
 */
#include "Support/TestBackend/TestBackendTranscribeSocket.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace scrivet::test {

// Held jointly by the socket object, the open callback and each connection thread, so a thread
// never outlives the data it writes.
struct TestTranscribeSocket::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<TranscribeConnection> connections;
    std::vector<std::thread> threads;
    bool stopping = false;

    // Takes an index, not a reference, because the vector may reallocate when another connection
    // opens. `change` runs with the mutex held and must not lock it again.
    void update(std::size_t index, const std::function<void(TranscribeConnection&)>& change) {
        {
            std::lock_guard lock(mutex);
            change(connections[index]);
        }
        changed.notify_all();
    }

    // Waits `delay`, or less when the socket is going away; false then.
    bool pause(Millis delay) {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value, so true means stopping. Record updates notify
        // the same condition variable; those wake-ups only recheck the flag and the wait goes on.
        return !changed.wait_for(lock, delay, [this] { return stopping; });
    }
};

namespace {

using Shared = std::shared_ptr<TestTranscribeSocket::State>;

bool readableConfig(const std::string& text) {
    const auto config = nlohmann::json::parse(text, nullptr, false);
    if (!config.is_object()) return false;
    const auto key = config.find("api_key");
    return key != config.end() && key->is_string() && !key->get<std::string>().empty();
}

// Runs the steps in order and abandons the rest when a delay is cut short by shutdown. With
// `held`, frames go out through sendRaw instead of the peer's own send and close.
void run(const Shared& state, WebSocketPeer& peer, bool held, const std::vector<TranscribeStep>& steps) {
    for (const auto& step : steps) {
        switch (step.kind) {
        case TranscribeStep::Kind::send:
        case TranscribeStep::Kind::sendBinary: {
            const bool text = step.kind == TranscribeStep::Kind::send;
            if (held) {
                // 0x81 and 0x82 are the first byte of an unfragmented frame: the final bit plus
                // opcode 1 for text or 2 for binary.
                peer.sendRaw(webSocketFrame(text ? 0x81 : 0x82, step.text));
            } else {
                peer.send(text ? WebSocketMessage::text(step.text) : WebSocketMessage::binary(step.text));
            }
            break;
        }
        case TranscribeStep::Kind::delay:
            if (!state->pause(step.delay)) return;
            break;
        case TranscribeStep::Kind::drop:
            peer.drop();
            break;
        // The outcome of the wait is ignored, so the following steps run whether the close came or
        // the limit passed.
        case TranscribeStep::Kind::awaitClientClose:
            (void)peer.waitForReceivedClose(step.delay);
            break;
        case TranscribeStep::Kind::close:
            if (held) {
                peer.sendRaw(webSocketCloseFrame(step.code));
            } else {
                peer.close(step.code);
            }
            break;
        }
    }
}

// One message from the client: recorded, and the steps it cues.
std::vector<TranscribeStep> take(const Shared& state, std::size_t index, const TranscribeScript& script,
                                 const WebSocketMessage& message) {
    std::vector<TranscribeStep> steps;
    state->update(index, [&](TranscribeConnection& connection) {
        // The order of these tests matters. After the end of stream everything is only counted,
        // whatever its kind, and binary frames are recorded even before a configuration has come.
        if (connection.eos) {
            ++connection.afterEos;
        } else if (message.kind == WebSocketMessageKind::binary) {
            connection.audio.push_back(message.data);
            // The frame is stored first, so the first one gives size 1 and finds the cue under key
            // 1.
            if (auto cue = script.onAudioFrame.find(connection.audio.size()); cue != script.onAudioFrame.end())
                steps = cue->second;
        } else if (!connection.config) {
            // Stored even when unreadable, so a second text message is never taken for a
            // configuration. An empty first text also lands here and gets the error frame, not the
            // end of stream.
            connection.config = message.data;
            if (readableConfig(message.data)) {
                steps = script.onConfig;
            } else {
                steps = {TranscribeStep::send(TestTranscribeSocket::errorFrame(400, "invalid_request",
                                                                               "the configuration could not be read")),
                         TranscribeStep::close(1000)};
            }
        } else if (message.data.empty()) {
            connection.eos = true;
            steps = script.onEos;
        } else {
            connection.strayText.push_back(message.data);
        }
    });
    // The steps are handed back instead of run inside the update, because a delay step locks the
    // same mutex.
    return steps;
}

void serve(Shared state, WebSocketPeer peer, TranscribeScript script, std::size_t index) {
    // Counts the messages already handled. Steps run on this same thread, so a delay also holds
    // back the recording of later messages.
    std::size_t seen = 0;
    for (;;) {
        // The short wait bounds how long a client close or the stopping flag goes unnoticed while
        // no messages come.
        const bool more = peer.waitForMessages(seen + 1, Millis(10));
        // Checked before the messages are copied, so those that arrived ahead of the end are still
        // handled before the loop breaks.
        const bool ended = !more && peer.waitUntilEnded(Millis(0));
        if (more || ended) { // received() copies every message so far: only when there is news
            const auto received = peer.received();
            for (; seen < received.size(); ++seen)
                run(state, peer, script.holdClose, take(state, index, script, received[seen]));
        }
        if (auto close = peer.receivedClose())
            state->update(index, [&](TranscribeConnection& connection) { connection.clientClose = close; });
        if (ended) break;
        std::lock_guard lock(state->mutex);
        if (state->stopping) break;
    }
    // Also reached when the socket is stopping, so `ended` can be true without the client having
    // left.
    state->update(index, [](TranscribeConnection& connection) { connection.ended = true; });
}

// Invalid UTF-8 in a scripted text becomes the replacement character; the default handler would
// throw.
std::string frameJson(const nlohmann::json& frame) { return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

} // namespace

std::string TranscribeConnection::pcm() const {
    std::string joined;
    for (const auto& frame : audio) joined += frame;
    return joined;
}

TranscribeScript TranscribeScript::finishing(std::vector<TranscribeToken> tokens) {
    TranscribeScript script;
    script.onEos = {TranscribeStep::send(TestTranscribeSocket::finishedFrame(tokens)), TranscribeStep::close(1000)};
    return script;
}

TestTranscribeSocket::TestTranscribeSocket(TestBackend& backend)
    : backend_(backend), state_(std::make_shared<State>()) {
    script(TranscribeScript::finishing());
}

TestTranscribeSocket::~TestTranscribeSocket() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // The threads are moved out under the lock but joined without it, since each needs the
        // mutex to finish. An open callback arriving later sees `stopping` and starts no thread.
        threads = std::move(state_->threads);
    }
    state_->changed.notify_all();
    for (auto& thread : threads) thread.join();
}

std::string TestTranscribeSocket::url() const { return backend_.wsUrl(path); }

void TestTranscribeSocket::script(TranscribeScript script) {
    WebSocketScript socket;
    socket.rejectStatus = script.rejectStatus;
    socket.holdOpen = script.holdClose;
    // Captures the shared state and a copy of the script, not `this`, so a later script() leaves
    // running connections on the old one.
    socket.onOpen = [state = state_, script](WebSocketPeer& peer) {
        // Held over both insertions, so the index passed to the thread is that of the record just
        // added.
        std::lock_guard lock(state->mutex);
        if (state->stopping) return;
        state->connections.push_back({.handshake = peer.handshake()});
        state->threads.emplace_back(serve, state, peer, script, state->connections.size() - 1);
    };
    backend_.webSocket(std::string(path), std::move(socket));
}

std::vector<TranscribeConnection> TestTranscribeSocket::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

bool TestTranscribeSocket::waitUntil(const std::function<bool(const std::vector<TranscribeConnection>&)>& done,
                                     Millis timeout) const {
    std::unique_lock lock(state_->mutex);
    // `done` runs with the mutex held, so it must use the list it is given; calling connections()
    // from it would deadlock.
    return state_->changed.wait_for(lock, timeout, [&] { return done(state_->connections); });
}

std::string TestTranscribeSocket::tokenFrame(const std::vector<TranscribeToken>& tokens, bool finished,
                                             std::optional<std::int64_t> finalAudioProcMs) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& token : tokens) {
        nlohmann::json item{{"text", token.text}, {"is_final", token.isFinal}};
        // Unset optionals leave their key out of the token instead of writing null.
        if (token.startMs) item["start_ms"] = *token.startMs;
        if (token.endMs) item["end_ms"] = *token.endMs;
        if (token.confidence) item["confidence"] = *token.confidence;
        if (token.language) item["language"] = *token.language;
        list.push_back(std::move(item));
    }
    nlohmann::json frame{{"tokens", std::move(list)}, {"finished", finished}};
    if (finalAudioProcMs) frame["final_audio_proc_ms"] = *finalAudioProcMs;
    return frameJson(frame);
}

std::string TestTranscribeSocket::finishedFrame(const std::vector<TranscribeToken>& tokens,
                                                std::optional<std::int64_t> finalAudioProcMs) {
    return tokenFrame(tokens, true, finalAudioProcMs);
}

std::string TestTranscribeSocket::errorFrame(std::int64_t code, std::string_view type, std::string_view message) {
    nlohmann::json frame{{"error_code", code}, {"error_message", std::string(message)}};
    if (!type.empty()) frame["error_type"] = std::string(type);
    return frameJson(frame);
}

} // namespace scrivet::test
