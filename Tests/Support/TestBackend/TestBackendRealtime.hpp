#pragma once
// The hosted backend's realtime channel on the test backend: "realtime/v1/websocket" answers a
// "phx_join" (reply status scripted, "ok" by default) and heartbeats with "phx_reply", records the
// access tokens it is sent, and pushes a "postgres_changes" frame to the user's channels after
// every write of one of the six synced tables in the REST backend.

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"

#include <memory>
#include <string>
#include <vector>

namespace scrivet::test {

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestRealtimeBackend {
public:
    TestRealtimeBackend(TestBackend& backend, TestRestBackend& rest);

    // The status of the next join replies ("ok" or "error").
    void setJoinReplyStatus(std::string status);
    // Users whose channels joined, in join order.
    std::vector<std::string> joinedUsers() const;
    // Waits until `count` joins in all have been answered: a write after that reaches their channels
    // (a client's join is sent before the server has read it).
    bool waitForJoins(std::size_t count, Millis timeout) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
