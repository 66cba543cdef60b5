// The durable take outbox on the local disk: file syncs and bytes written per recognition
// operation and per take, the latency of one commit (a 262,144-byte slot write and its sync), and
// the outbox JSON of a chunked take: bytes per chunk operation, and whether a 20-minute take
// chunked at the shortest chunk length, with 16 prompt terms per request, fits one slot.

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Model/ASRSemanticOperation.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

namespace {

using namespace scrivet;

// Shared by the identity, the ASR requests, the operation IDs and the store's folder name, so that
// they all describe one take.
const std::string takeID = "6f1d2c3b-4a59-4e8f-9b7a-0123456789ab";

DurableTakeIdentity identity() {
    return DurableTakeIdentity("user-1f0c7a2e-5b1d-4c3e-9a8f-2d6b0e4f1a93", "session-7", takeID,
                               DurableTakePurpose::normal, 1, "2026-12-12",
                               std::chrono::system_clock::time_point(std::chrono::seconds(1797000000)));
}

DurableTakeRequestSnapshot request() {
    DurableTakeRequestSnapshot r;
    r.languages = {"en", "de"};
    r.enhanceEnabled = true;
    r.asrPrompt = "Müller, Zoë Ångström, Kubernetes, iOS 18.2";
    r.dictionarySHA256 = Sha256::hex("dictionary");
    r.chunkingPolicy = DurableChunkingPolicySnapshot::current();
    r.historyDestinationLabel = "Mail — Inbox";
    return r;
}

// Bias terms as a dictionary gives them: accented names, addresses, acronyms, versioned products.
std::vector<std::string> promptTerms() {
    // Sixteen terms, the same count as the long-term variant in the manifest benchmark, so its two
    // runs differ in term length and not in number of terms.
    return {"Zoë Ångström", "Müller-Lüdenscheidt", "zoe.angstrom@example.com", "Kubernetes", "PostgreSQL 16",
            "iOS 18.2", "GraphQL", "Ocaña", "Søren Kierkegaard", "FY2026 Q3", "Dvořák", "macOS Sequoia",
            "ACME GmbH", "Łódź", "TensorFlow 2.16", "naïve Bayes"};
}

// Builds a consistent request for one kind and upload. The hash is set before the path derived
// from it, and the digest comes last because it reads the fields filled in above. The kind must be
// one the identity functions accept, since their results are dereferenced directly.
DurableASRRequestSnapshot asrRequest(const std::string& kind, const std::string& upload,
                                     std::optional<DurableASRChunkRange> range = std::nullopt) {
    DurableASRRequestSnapshot r;
    r.takeID = takeID;
    r.operationKind = kind;
    r.operationID = *ASRRequestIdentity::operationID(takeID, kind);
    r.uploadSHA256 = Sha256::hex(upload);
    r.uploadRelativePath = "requests/" + r.uploadSHA256 + ".upload";
    r.contentType = "audio/flac";
    r.engine = "groq";
    r.language = "en";
    r.prompt = "The transcript may mention Zoë Ångström, Kubernetes and PostgreSQL 16.";
    r.promptTerms = promptTerms();
    r.temperature = 0;
    r.durationMs = 30000;
    r.localDay = "2026-12-12";
    r.chunkRange = range;
    // Neither the prompt terms nor the chunk range goes into this digest, so a caller may replace
    // the terms afterwards without recomputing it.
    r.inputDigest = *ASRRequestIdentity::inputDigest(upload, r.contentType, r.engine, r.language, r.prompt,
                                                     r.temperature, r.durationMs, r.localDay, kind);
    return r;
}

// About 2.8 KB: 60 repetitions of a 47-byte phrase (ë takes two bytes in UTF-8) inside a small
// JSON frame.
const std::string reply = [] {
    std::string text = R"({"text":")";
    for (int i = 0; i < 60; ++i) text += "Zoë deployed Kubernetes to PostgreSQL sixteen ";
    return text + R"(","language":"en","duration":30.0})";
}();

// One store's surroundings, with a folder of its own. The store gets a raw pointer to the clock,
// so a rig must be declared before the store it opens and outlive it; that order also closes the
// store before the folder is removed.
struct Rig {
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("scrivet-outbox-bench-" + Uuid::random().lowercaseString());
    // Wraps the POSIX file system and is used here for its sync counters; no fault is set up.
    std::shared_ptr<FaultInjectingDurableFs> fs = std::make_shared<FaultInjectingDurableFs>(PosixDurableFs::shared());
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1797000100))};
    ~Rig() {
        // The error code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    std::shared_ptr<DurableTakeOutboxFileStore> open() {
        return std::make_shared<DurableTakeOutboxFileStore>(root / takeID, identity(), request(),
                                                            DurableTakeOutboxFileStore::Environment{fs, &clock});
    }
};

// One recognition operation: request and upload, response, parsed result, finalization and ACK.
std::uint64_t recognitionOperation(DurableTakeOutboxFileStore& store, const std::string& kind, const std::string& upload,
                                   Date now) {
    const auto r = asrRequest(kind, upload);
    store.beginASR(r, upload, DurableRetryTrigger::automatic, now);
    // Every operation gets its own reply and result, as a real take's do.
    const std::string response = reply + " " + kind;
    store.checkpointResponse(kind, response);
    // The result is built directly instead of being parsed from the response, whose appended kind
    // stands after the closing brace of the JSON.
    const std::string result = DurableASRResultSnapshot(Transcription{"Zoë deployed " + kind, {}, {}, "en", 30.0}).encoded();
    store.checkpointResult(kind, result);
    store.finalizeOperation(kind);
    store.markAcknowledgementPending(kind);
    store.acknowledge(kind);
    // Counts only the three blobs; callers add the manifest writes themselves, from the store's
    // generation.
    return upload.size() + response.size() + result.size();
}

void BM_OutboxRecognitionOperation(benchmark::State& state) {
    Rig rig;
    auto store = rig.open();
    const std::string upload(480'000, '\x5a'); // about 30 s of FLAC
    std::uint64_t operations = 0, blobBytes = 0;
    // Baselines are read after the store is opened, so the cost of opening stays out of the
    // per-operation figures.
    const auto fsyncs0 = rig.fs->fsyncs(), dirSyncs0 = rig.fs->directorySyncs();
    const auto generation0 = store->snapshot().generation;
    for (auto _ : state) {
        // A fresh kind each time, also appended to the upload below, gives every operation its own
        // upload hash and therefore its own path.
        const std::string kind = "short/op-" + std::to_string(operations++);
        blobBytes += recognitionOperation(*store, kind, upload + kind, rig.clock.now());
        state.PauseTiming();
        // Keep the manifest at a handful of operations so every iteration costs the same.
        store->commit([](auto& m) { m.operations.clear(); });
        state.ResumeTiming();
    }
    // Each iteration also made one untimed cleanup commit, taken as one generation and one file
    // sync, and both are subtracted. If 10 iterations advance the generation by 70, 10 of those
    // are cleanups and the result is 6 commits per operation.
    const double commits = double(store->snapshot().generation - generation0) - double(operations);
    state.counters["fsyncs/op"] = double(rig.fs->fsyncs() - fsyncs0 - operations) / double(operations);
    state.counters["dirSyncs/op"] = double(rig.fs->directorySyncs() - dirSyncs0) / double(operations);
    state.counters["commits/op"] = commits / double(operations);
    // A commit is priced as a whole slot, however short its JSON is.
    state.counters["bytes/op"] = (commits * double(DurableTakeOutboxFileStore::slotBytes) + double(blobBytes)) / double(operations);
}
BENCHMARK(BM_OutboxRecognitionOperation)->Unit(benchmark::kMillisecond);

// A whole short take: open, two recognition passes, pipeline result, history, clip encode, upload
// and link, and the take's finalization.
void BM_OutboxTake(benchmark::State& state) {
    // Every iteration has a new rig whose counters start with it, so the totals are summed without
    // baselines and include opening the store. Creating and removing the folder also falls within
    // the timed loop.
    std::uint64_t takes = 0, fsyncs = 0, dirSyncs = 0, bytes = 0;
    const std::string upload(160'000, '\x33');
    for (auto _ : state) {
        Rig rig;
        auto store = rig.open();
        const Date now = rig.clock.now();
        std::uint64_t blobBytes = recognitionOperation(*store, "short/biased", upload, now);
        // The extra byte gives the second pass a different upload hash and path from the first.
        blobBytes += recognitionOperation(*store, "short/unbiased", upload + "u", now);
        for (std::string kind : {"pipeline/result", "history/finalize", "clip/encode", "clip/upload", "clip/link"}) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: true for "clip/link", false for "history/finalize". Only clip steps carry an
            // input digest.
            const bool clip = kind.rfind("clip/", 0) == 0;
            store->begin(kind, clip ? std::optional(Sha256::hex(kind)) : std::nullopt, DurableRetryTrigger::automatic, now);
            store->checkpointResponse(kind, "{\"ok\":true}");
            store->checkpointResult(kind, "{\"ok\":true}");
            store->finalizeOperation(kind);
            // Response and result are 11 bytes each.
            blobBytes += 22;
        }
        store->markFinalized();
        ++takes;
        fsyncs += rig.fs->fsyncs();
        dirSyncs += rig.fs->directorySyncs();
        bytes += store->snapshot().generation * DurableTakeOutboxFileStore::slotBytes + 2 * DurableTakeOutboxFileStore::slotBytes + blobBytes;
    }
    state.counters["fsyncs/take"] = double(fsyncs) / double(takes);
    state.counters["dirSyncs/take"] = double(dirSyncs) / double(takes);
    state.counters["bytes/take"] = double(bytes) / double(takes);
}
BENCHMARK(BM_OutboxTake)->Unit(benchmark::kMillisecond);

void BM_OutboxCommit(benchmark::State& state) {
    Rig rig;
    auto store = rig.open();
    // Begun once outside the loop, so each timed commit updates an existing entry and the manifest
    // keeps practically the same size.
    store->begin("pipeline/result", std::nullopt, DurableRetryTrigger::automatic, rig.clock.now());
    for (auto _ : state) store->commit([](auto& m) { m.operations["pipeline/result"].attempts += 1; });
}
BENCHMARK(BM_OutboxCommit)->Unit(benchmark::kMicrosecond);

// The manifest of a 20-minute take chunked at the shortest chunk length (25 s): 48 chunks, each
// with a biased and an unbiased pass at their result checkpoint, plus the whole-file and take-level
// operations. Reports the JSON bytes per chunk operation and whether the whole fits a slot.
void BM_OutboxChunkedTakeManifest(benchmark::State& state) {
    // Works on a manifest in memory, with no store or disk: argument 0 keeps the ordinary terms, 1
    // uses 16 terms of 256 characters, or 4,096 characters per operation.
    const bool longestTerms = state.range(0) != 0;
    DurableTakeOutboxManifest manifest(identity(), request());
    manifest.generation = 1'000'000;
    const double takeSeconds = 20 * 60, chunkSeconds = 25;
    const int chunks = int(takeSeconds / chunkSeconds);
    std::size_t chunkOperations = 0;
    const auto addOperation = [&](const std::string& kind, std::optional<DurableASRChunkRange> range) {
        auto r = asrRequest(kind, kind, range);
        if (longestTerms) r.promptTerms = std::vector<std::string>(16, std::string(256, 'x'));
        DurableOperationCheckpoint c;
        c.operationKind = kind;
        c.inputDigest = r.inputDigest;
        c.request = r;
        c.state = DurableOperationState::resultCheckpointed;
        c.attempts = 3;
        // Filler with the length of a hexadecimal SHA-256; only its size matters to the JSON
        // measured here.
        c.responseSHA256 = std::string(64, 'a');
        c.responseRelativePath = "responses/" + *c.responseSHA256 + ".response";
        c.resultSHA256 = std::string(64, 'b');
        c.resultRelativePath = "results/" + *c.resultSHA256 + ".result";
        c.updatedAt = manifest.createdAt;
        manifest.operations[kind] = c;
    };
    for (int n = 0; n < chunks; ++n) {
        // Each 25 s chunk spans 400,000 positions, 16,000 per second, so the last one, n = 47,
        // starts at 18,800,000. The kind's coordinate and the chunk range must carry the same
        // values.
        const std::uint64_t start = std::uint64_t(n) * 400'000;
        for (const char* phase : {"biased", "unbiased"}) {
            const auto kind = *ASRSemanticOperation::withRecipeCoordinate(
                ASRSemanticOperation::chunk(n, phase), ASRRecipeCoordinate{2, std::nullopt, n, start, 400'000});
            addOperation(kind, DurableASRChunkRange{n, start, 400'000});
            ++chunkOperations;
        }
    }
    // The one operation without a chunk range. With 48 × 2 = 96 chunk operations it makes 97,
    // hence the + 1 in the divisors below.
    addOperation("short/biased", std::nullopt);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = dumpJson(Json(manifest));
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    auto one = manifest;
    // Emptying a copy gives the fixed part of the JSON, which is subtracted so that the average
    // covers the operations alone.
    one.operations.clear();
    const std::size_t base = dumpJson(Json(one)).size();
    state.counters["chunkOps"] = double(chunkOperations);
    state.counters["jsonBytes"] = double(bytes);
    state.counters["bytes/chunkOp"] = double(bytes - base) / double(chunkOperations + 1);
    state.counters["fits"] = bytes <= DurableTakeOutboxFileStore::maximumManifestJSONBytes ? 1 : 0;
    // Divides the room left after the fixed part by the average operation size, estimating how
    // many such operations one slot could hold.
    state.counters["maxChunkOps"] = double(DurableTakeOutboxFileStore::maximumManifestJSONBytes - base) /
                                    (double(bytes - base) / double(chunkOperations + 1));
}
BENCHMARK(BM_OutboxChunkedTakeManifest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
