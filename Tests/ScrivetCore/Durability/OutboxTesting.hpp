/*
 * Builds what an outbox is opened with and turns its refusals into text that tests can compare.
 * The rig keeps identity and request as plain members that are read again at each open, so a test
 * can change them between two opens, or leave them and act out a restart on the same directory.
 * Stores write through the fault-injecting file system, while load and slot look at the directory
 * without it. errorText and refusal belong together: one gives the text a call failed with, the
 * other the text expected.
 */
#pragma once
// Shared pieces of the outbox tests: a take directory with a fault-injecting file system and a
// manual clock, and sound recognition requests for the take.

#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/ASRSemanticOperation.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include "DurabilityTesting.hpp"

#include <functional>
#include <memory>
#include <string>

namespace scrivet::testing {

inline DurableTakeRequestSnapshot outboxRequest() {
    DurableTakeRequestSnapshot request;
    request.languages = {"en"};
    request.enhanceEnabled = true;
    request.dictionarySHA256 = Sha256::hex("{}");
    request.chunkingPolicy = DurableChunkingPolicySnapshot::current();
    request.historyDestinationLabel = "Mail";
    return request;
}

// A request of `kind` over `upload` that passes the outbox's check.
inline DurableASRRequestSnapshot asrRequest(const DurableTakeIdentity& identity, const std::string& kind,
                                            const std::string& upload,
                                            std::optional<std::vector<std::string>> terms = std::nullopt) {
    DurableASRRequestSnapshot r;
    r.takeID = identity.takeID;
    r.operationKind = kind;
    // The optional is dereferenced unchecked, so `kind` has to be one that yields an operation ID.
    r.operationID = *ASRRequestIdentity::operationID(identity.takeID, kind);
    r.uploadSHA256 = Sha256::hex(upload);
    r.uploadRelativePath = "requests/" + r.uploadSHA256 + ".upload";
    r.contentType = "audio/wav";
    r.engine = "groq";
    r.language = "en";
    r.prompt = "Zoë";
    r.promptTerms = std::move(terms);
    r.temperature = 0.0;
    r.durationMs = 1200;
    r.localDay = "2026-12-12";
    // Kinds without a chunk sequence leave the range unset.
    if (const auto chunk = ASRSemanticOperation::chunkSequence(kind))
        r.chunkRange = DurableASRChunkRange{*chunk, 0, 16000};
    // Set last, because the digest covers the fields above. A test that later changes the prompt,
    // the language or another of these arguments has a stale digest unless it computes it again.
    r.inputDigest = *ASRRequestIdentity::inputDigest(upload, r.contentType, r.engine, r.language, r.prompt,
                                                     r.temperature, r.durationMs, r.localDay, kind);
    return r;
}

struct OutboxRig {
    TemporaryRoot root;
    std::shared_ptr<FaultInjectingDurableFs> fs =
        std::make_shared<FaultInjectingDurableFs>(PosixDurableFs::shared());
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(
        std::chrono::system_clock::time_point(std::chrono::seconds(1797000100)));
    DurableTakeIdentity identity = sampleIdentity();
    DurableTakeRequestSnapshot request = outboxRequest();

    std::filesystem::path takeDirectory() const { return root.path() / identity.takeID; }
    // The clock is handed over as a raw pointer, so the rig has to outlive the stores it opens.
    DurableTakeOutboxFileStore::Environment environment() const { return {fs, clock.get()}; }
    std::shared_ptr<DurableTakeOutboxFileStore> open() {
        return std::make_shared<DurableTakeOutboxFileStore>(takeDirectory(), identity, request, environment());
    }
    std::optional<DurableTakeOutboxManifest> load() const { return DurableTakeOutboxFileStore::load(takeDirectory()); }
    std::string slot(int index) const { return readWholeFile(takeDirectory() / ("outbox." + std::to_string(index))); }
};

// The order of the handlers matters: a ScrivetError gives its own text, and other exceptions get a
// prefix, so that a system error is not taken for a refusal.
inline std::string errorText(const std::function<void()>& body) {
    try {
        body();
        return "no error";
    } catch (const ScrivetError& error) {
        return error.text();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
}

inline std::string refusal(std::string_view message) { return ScrivetError::invalidAudio(std::string(message)).text(); }

} // namespace scrivet::testing
