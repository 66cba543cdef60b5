#pragma once
// Carries the recognition operations the backend already holds for a recovered take into its
// outbox: each reported recipe is verified against the audio on disk, recorded as a persisted
// request, and the server's decision (retry time, permanent failure, stored reply) is applied.
// Also answers which recognition family and partial generation a retry must use, and what a
// conflict on retry means.

#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace scrivet {

struct DurableRecoveredPartialSelection {
    struct Generation {
        std::uint64_t value = 0;
        bool operator==(const Generation&) const = default;
    };
    struct RequestPolicy {
        bool operator==(const RequestPolicy&) const = default;
    };
    struct NoPartial {
        bool operator==(const NoPartial&) const = default;
    };
    std::variant<Generation, RequestPolicy, NoPartial> value;
    bool operator==(const DurableRecoveredPartialSelection&) const = default;
};

namespace DurableOperationRecoveryImporter {

// Synchronous: hashes and re-encodes audio and writes blobs on the calling thread. The first
// failing operation stops the import (ScrivetError invalidAudio); earlier ones stay imported.
void importDiscoveredOperations(const DurableOperationDiscovery& discovery, const DurableTakeIdentity& identity,
                                std::string_view fullWAV, std::span<const float> samples,
                                DurableTakeOutboxFileStore& outbox);
// "short" or "fallback": the family the retry's whole-file recognition must use.
std::string recoveryWholeFileNamespace(const DurableOperationDiscovery& discovery, DurableTakeOutboxFileStore& outbox);
DurableRecoveredPartialSelection recoveredPartialSelection(DurableTakeOutboxFileStore& outbox,
                                                           const std::optional<std::string>& namespaceName);
// The error a failed retry request should report: a conflict against another family asks the
// server again; throws only CancellationError.
std::exception_ptr failureAfterRecoveryConflict(std::exception_ptr error,
                                                const std::optional<std::string>& requestedNamespace,
                                                const std::string& takeID,
                                                DurableOperationDiscoveryProvider* discovery, CancelToken token = {});

} // namespace DurableOperationRecoveryImporter

} // namespace scrivet
