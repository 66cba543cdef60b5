#pragma once
// What a durable retry uses besides the durable take coordinator: the take's audio rebuilt from its
// journal, the realtime checkpoint folder of a streamed take, a backend client bound to the take's
// owner, the import of what the server already holds into the take's outbox, and the pipeline run
// that re-runs the take. `BackendDurableRetryServices` is the application's; tests replace the local
// steps and keep the backend.

#include "ScrivetMac/Controller/TakeServices.hpp"

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Model/ASRTakeRequestContext.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"
#include "ScrivetCore/Pipeline/PipelineEvent.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

class BackendProvider;
class Clock;
class HttpClient;
class OwnerBoundTokenProvider;
struct DurableOperationDiscovery;

// A streamed take's checkpoint folder as a retry reads it.
struct MacSonioxCheckpointFolder {
    // The bytes of "checkpoint.json"; none when the file cannot be read (absent included).
    std::optional<std::string> checkpointBytes;
    // Whether the marker "attempted" exists.
    bool attempted = false;
    // The floor and the contextual text sidecars; none when they cannot be read.
    std::optional<std::string> floorText;
    std::optional<std::string> contextualText;
};

// One re-run of a durable take: the recipe's values in `input` (its `wav` for a whole-file replay,
// its prepared retry context for a replay of either kind), and what the kind of run adds.
struct MacDurableRetryRun {
    enum class Kind { pretranscribed, recovered, recoveredChunked };
    Kind kind = Kind::recovered;
    TakePipeline::RunInput input;
    std::string takeID;
    // pretranscribed: the delivered realtime text and the post stage's language.
    std::string raw;
    std::string effectiveLanguage;
    // recovered: the whole-file operation namespace.
    std::string operationNamespace;
    // recoveredChunked: the journal's samples, the chunking parameters and their policy version.
    std::shared_ptr<const std::vector<float>> samples;
    ChunkedTranscriptionParameters parameters;
    std::int64_t chunkingPolicyVersion = DurableChunkingPolicySnapshot::currentVersion;
};

// Thread safety: every member may be called from any thread; the retry calls them off the main thread.
class MacDurableRetryServices {
public:
    virtual ~MacDurableRetryServices() = default;

    struct RebuiltAudio {
        std::shared_ptr<const std::vector<float>> samples;
        // The journal's partial transcript of exactly one generation, none when it has none.
        std::function<std::optional<DurableASRPartialCheckpoint>(std::uint64_t generation)> partialOfGeneration;
    };
    // The samples of the take's journal: the first capture recovered from the durability root (the
    // parent of the take's folder) for its owner and session generation whose identity names exactly
    // the take. Throws ScrivetError invalidAudio "durable capture is no longer available" without one,
    // and what the replay throws.
    virtual RebuiltAudio rebuildAudio(const MacDurableWork& work) = 0;

    virtual MacSonioxCheckpointFolder readSonioxCheckpoint(const std::string& takeID) = 0;

    // The backend client of one retry, with the owner's token source.
    virtual std::shared_ptr<BackendProvider> makeBackend(std::shared_ptr<OwnerBoundTokenProvider> tokens) = 0;

    struct ReplayPlan {
        std::string operationNamespace;
        std::optional<DurableASRPartialCheckpoint> partial;
    };
    // Imports what the server holds into the take's outbox and picks the whole-file namespace and the
    // partial transcript the replay must use. Throws ScrivetError invalidAudio "persisted ASR recipe
    // names a missing partial checkpoint" when the outbox names a generation the journal lacks.
    virtual ReplayPlan planReplay(const DurableOperationDiscovery& discovery, const MacDurableWork& work,
                                  const std::shared_ptr<DurableTakeOutboxStore>& outbox, const RebuiltAudio& audio) = 0;

    // Starts the run over the retry's backend client; the stream ends with the run.
    virtual AsyncStream<PipelineEvent> run(const std::shared_ptr<BackendProvider>& backend, MacDurableRetryRun run) = 0;
};

// The services over the hosted backend and the durability files.
class BackendDurableRetryServices : public MacDurableRetryServices {
public:
    struct Options {
        SupabaseConfig config;
        std::shared_ptr<HttpClient> session;
        Clock* clock = nullptr; // required; outlives the services and the backends they make
        // Reads a take's realtime checkpoint folder; absent: no take has one.
        std::function<MacSonioxCheckpointFolder(const std::string& takeID)> readSonioxCheckpoint;
    };
    explicit BackendDurableRetryServices(Options options);

    RebuiltAudio rebuildAudio(const MacDurableWork& work) override;
    MacSonioxCheckpointFolder readSonioxCheckpoint(const std::string& takeID) override;
    std::shared_ptr<BackendProvider> makeBackend(std::shared_ptr<OwnerBoundTokenProvider> tokens) override;
    ReplayPlan planReplay(const DurableOperationDiscovery& discovery, const MacDurableWork& work,
                          const std::shared_ptr<DurableTakeOutboxStore>& outbox, const RebuiltAudio& audio) override;
    AsyncStream<PipelineEvent> run(const std::shared_ptr<BackendProvider>& backend, MacDurableRetryRun run) override;

private:
    Options options_;
    Clock& clock_;
};

} // namespace scrivet
