#pragma once
// The clean-up provider seam: one clean-up request in, a stream of answer fragments and the
// request's token usage out.

#include "ScrivetCore/Model/CleanupHint.hpp"
#include "ScrivetCore/Model/DestinationContext.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Model/Models.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace scrivet {

class CleanupRoute;
struct SonioxSessionRef;
struct EnhanceServerTiming;

// The token usage the clean-up service reports for one request.
struct EnhancementUsage {
    std::int64_t promptTokens = 0;
    std::int64_t completionTokens = 0;
    std::int64_t reasoningTokens = 0;
    bool operator==(const EnhancementUsage&) const = default;
};

// One item of a clean-up stream: a fragment of the cleaned text, or the end of the request.
struct EnhancementEvent {
    struct Content {
        std::string text;
        bool operator==(const Content&) const = default;
    };
    struct Done {
        EnhancementUsage usage;
        bool operator==(const Done&) const = default;
    };
    std::variant<Content, Done> value;

    static EnhancementEvent content(std::string text) { return {Content{std::move(text)}}; }
    static EnhancementEvent done(EnhancementUsage usage) { return {Done{usage}}; }
    bool operator==(const EnhancementEvent&) const = default;
};

// Where one request sits when a long transcript is cleaned in chunks.
struct ChunkInfo {
    std::int64_t index = 0;
    bool startsMidThought = false;
    bool endsMidThought = false;
    std::string previousContext; // for the model's orientation only
    std::string nextContext;
    bool retry = false;          // a repeat of a chunk whose first clean-up failed
    bool operator==(const ChunkInfo&) const = default;
};

// The two sides of a join between cleaned chunks, for a seam-repair request.
struct BoundaryInfo {
    std::string left;
    std::string right;
    bool operator==(const BoundaryInfo&) const = default;
};

// One clean-up request. Fields in declaration order; optionals start absent.
struct EnhancementRequest {
    std::string rawTranscript;
    std::vector<CleanupHint> hints;
    FormattingMode mode = FormattingMode::clean;
    std::optional<std::string> systemOverride;
    std::optional<std::string> userOverride;
    std::optional<DestinationContext> context;
    std::optional<ChunkInfo> chunk;
    std::optional<BoundaryInfo> boundaryRepair;
    std::optional<std::string> language;
    std::optional<std::string> scriptMode; // "romanize" or absent
    std::optional<std::string> takeId;
    // The realtime session whose transcript is cleaned; null when absent.
    std::shared_ptr<const SonioxSessionRef> sonioxSession;
    // Called with the completion marker and the winner it names (may run on any thread).
    std::function<void(const std::string&, const std::optional<std::string>&)> onSonioxComplete;
    // Called with the server-side timing of a successful reply (may run on any thread).
    std::function<void(const EnhanceServerTiming&)> onServerTiming;
    // The take's shared choice of clean-up host; copies of a request share it.
    std::shared_ptr<CleanupRoute> cleanupRoute;
    bool preview = false;
};

// The clean-up protocol. enhance() returns at once; the stream yields content fragments, a done
// event with the usage, then ends, or fails with an error. Conformers accept concurrent calls.
class EnhancementProvider {
public:
    virtual ~EnhancementProvider() = default;
    virtual AsyncStream<EnhancementEvent> enhance(const EnhancementRequest& request) = 0;
};

} // namespace scrivet
