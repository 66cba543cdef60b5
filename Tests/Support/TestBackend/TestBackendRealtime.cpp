#include "Support/TestBackend/TestBackendRealtime.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>

namespace scrivet::test {

struct TestRealtimeBackend::State {
    mutable std::mutex mutex;
    std::string joinStatus = "ok";
    std::vector<std::string> joined;
    std::vector<std::pair<std::string, WebSocketPeer>> channels; // user → peer
};

TestRealtimeBackend::TestRealtimeBackend(TestBackend& backend, TestRestBackend& rest)
    : state_(std::make_shared<State>()) {
    auto state = state_;
    WebSocketScript script;
    script.onMessage = [state](WebSocketPeer& peer, const WebSocketMessage& message) {
        auto frame = nlohmann::json::parse(message.data, nullptr, false);
        if (!frame.is_object()) return;
        const std::string event = frame.value("event", "");
        const nlohmann::json ref = frame.contains("ref") ? frame["ref"] : nlohmann::json();
        if (event == "phx_join") {
            std::string user;
            const auto changes = frame["payload"]["config"]["postgres_changes"];
            if (changes.is_array() && !changes.empty()) {
                const std::string filter = changes[0].value("filter", "");
                if (filter.starts_with("user_id=eq.")) user = filter.substr(11);
            }
            std::string status;
            {
                std::lock_guard guard(state->mutex);
                status = state->joinStatus;
                state->joined.push_back(user);
                if (status == "ok") state->channels.emplace_back(user, peer);
            }
            peer.send(WebSocketMessage::text(nlohmann::json{{"topic", frame.value("topic", "")},
                                                            {"event", "phx_reply"},
                                                            {"payload", {{"status", status}, {"response", nlohmann::json::object()}}},
                                                            {"ref", ref}}
                                                 .dump()));
        } else if (event == "heartbeat") {
            peer.send(WebSocketMessage::text(
                nlohmann::json{{"topic", "phoenix"}, {"event", "phx_reply"}, {"payload", {{"status", "ok"}}}, {"ref", ref}}
                    .dump()));
        }
    };
    backend.webSocket("/realtime/v1/websocket", std::move(script));
    static const std::set<std::string> synced = {"dictionary_entries", "slate_notes",       "dictation_history",
                                                 "dictation_clips",    "slate_collections", "slate_note_meta"};
    rest.onWrite([state](const std::string& table, const std::string& userId) {
        if (!synced.count(table)) return;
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

} // namespace scrivet::test
