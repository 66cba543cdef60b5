/*
 * Plays the realtime channel over one websocket script and one write hook, both sharing State. A
 * join files the connection under the user named in its filter; a later write to a synced table in
 * the REST backend looks up that user's connections and pushes a change frame to each. The frame
 * names only the table, not the changed row.
 */
#include "Support/TestBackend/TestBackendRealtime.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <set>

namespace scrivet::test {

namespace {

// The member at the end of a path of objects; nothing when a step is missing or not an object.
const nlohmann::json* objectPath(const nlohmann::json& root, std::initializer_list<const char*> keys) {
    // The walk follows pointers into the caller's document, so the result is valid only as long as
    // that document.
    const nlohmann::json* at = &root;
    for (const char* key : keys) {
        if (!at->is_object()) return nullptr;
        const auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

} // namespace

// Held by shared_ptr because the socket script and the write hook keep it too, apart from the
// TestRealtimeBackend that made it.
struct TestRealtimeBackend::State {
    mutable std::mutex mutex;
    mutable std::condition_variable joinedChanged;
    std::string joinStatus = "ok";
    std::vector<std::string> joined;
    std::vector<std::pair<std::string, WebSocketPeer>> channels; // user → peer
};

TestRealtimeBackend::TestRealtimeBackend(TestBackend& backend, TestRestBackend& rest)
    : state_(std::make_shared<State>()) {
    auto state = state_;
    WebSocketScript script;
    script.onMessage = [state](WebSocketPeer& peer, const WebSocketMessage& message) {
        // Parsing without exceptions turns malformed text into a discarded value, which is no
        // object, so such a message is ignored without a reply.
        const auto frame = nlohmann::json::parse(message.data, nullptr, false);
        if (!frame.is_object()) return;
        const std::string event = jsonText(frame, "event");
        // The reply echoes the client's ref so that it can be matched to its request; a frame
        // without one gets null.
        const nlohmann::json ref = frame.contains("ref") ? frame["ref"] : nlohmann::json();
        if (event == "phx_join") {
            std::string user;
            const auto* changes = objectPath(frame, {"payload", "config", "postgres_changes"});
            if (changes && changes->is_array() && !changes->empty()) {
                const std::string filter = jsonText((*changes)[0], "filter");
                // The prefix is 11 characters long: "user_id=eq.42" gives "42". Without such a
                // filter the user stays empty and the join is still counted.
                if (filter.starts_with("user_id=eq.")) user = filter.substr(11);
            }
            std::string status;
            {
                // The join is counted and its channel filed under one lock, so a caller that
                // waitForJoins has let go finds the channel in place. A join refused by joinStatus
                // is counted too, but gets no channel and so no pushes.
                std::lock_guard guard(state->mutex);
                status = state->joinStatus;
                state->joined.push_back(user);
                // Channels whose connection ended hear nothing more.
                std::erase_if(state->channels, [](auto& channel) { return channel.second.waitUntilEnded(Millis(0)); });
                if (status == "ok") state->channels.emplace_back(user, peer);
            }
            peer.send(WebSocketMessage::text(nlohmann::json{{"topic", jsonText(frame, "topic")},
                                                            {"event", "phx_reply"},
                                                            {"payload", {{"status", status}, {"response", nlohmann::json::object()}}},
                                                            {"ref", ref}}
                                                 .dump()));
            state->joinedChanged.notify_all();
        } else if (event == "heartbeat") {
            peer.send(WebSocketMessage::text(
                nlohmann::json{{"topic", "phoenix"}, {"event", "phx_reply"}, {"payload", {{"status", "ok"}}}, {"ref", ref}}
                    .dump()));
        }
    };
    backend.webSocket("/realtime/v1/websocket", std::move(script));
    static const std::set<std::string> synced = {"dictionary_entries", "slate_notes",       "dictation_history",
                                                 "dictation_clips",    "slate_collections", "slate_note_meta"};
    // The REST backend holds a single write hook, so another onWrite call after this one would end
    // the pushes.
    rest.onWrite([state](const std::string& table, const std::string& userId) {
        if (!synced.count(table)) return;
        // The peers are copied out so that the sending happens without the mutex.
        std::vector<WebSocketPeer> peers;
        {
            std::lock_guard guard(state->mutex);
            for (const auto& [user, peer] : state->channels)
                if (user == userId) peers.push_back(peer);
        }
        const std::string frame =
            nlohmann::json{{"topic", "realtime:dictionary"},
                           {"event", "postgres_changes"},
                           {"payload", {{"data", {{"table", table}, {"schema", "public"}, {"type", "UPDATE"}}}}},
                           {"ref", nullptr}}
                .dump();
        for (auto& peer : peers) peer.send(WebSocketMessage::text(frame));
    });
}

void TestRealtimeBackend::setJoinReplyStatus(std::string status) {
    std::lock_guard guard(state_->mutex);
    state_->joinStatus = std::move(status);
}

std::vector<std::string> TestRealtimeBackend::joinedUsers() const {
    std::lock_guard guard(state_->mutex);
    return state_->joined;
}

bool TestRealtimeBackend::waitForJoins(std::size_t count, Millis timeout) const {
    std::unique_lock guard(state_->mutex);
    // The count runs from construction, not from this call, so joins that came earlier satisfy it
    // at once; false means the timeout passed first.
    return state_->joinedChanged.wait_for(guard, timeout, [&] { return state_->joined.size() >= count; });
}

} // namespace scrivet::test
