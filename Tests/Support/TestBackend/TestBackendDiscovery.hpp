#pragma once
// Operation discovery on the test backend: every durable upload (one with "X-Operation-Id") is
// recorded as the server would keep it, with its recipe and the reply it got, and a discovery
// request for its take lists these operations in upload order, each in a scripted state.

#include "Support/TestBackend/TestBackend.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::test {

// What discovery reports for the operations of one kind.
struct DiscoveredOperationScript {
    std::string state = "completed"; // "in_progress", "retryable", "completed", "permanent_failed", "cancelled"
    std::optional<double> retryAfterSeconds;
    std::optional<std::string> errorCode;
    bool includeReply = true; // completed: carry the reply the upload got
};

// Not thread-safe on its own: the functions backend guards it with its lock.
class DurableOperationLedger {
public:
    // Records a durable upload and the reply it got; other requests are ignored.
    void record(const RecordedRequest& request, const ScriptedResponse& reply);
    void script(std::string operationKind, DiscoveredOperationScript script);
    // The discovery document of `takeID` (lower-case hex UUID text as asked).
    std::string document(std::string_view takeID) const;

private:
    struct Operation {
        std::string takeID, kind, operationID, inputDigest;
        std::string recipeJSON;
        int replyStatus = 0;
        std::string replyBody, replyContentType;
    };
    std::vector<Operation> operations_;
    std::map<std::string, DiscoveredOperationScript> scripts_;
};

} // namespace scrivet::test
