#pragma once
// The capture-failure diagnostics file "capture-failures-v1.jsonl" in the durable root: one compact
// JSON object per failed durable capture (what the hand-off refused, its counters and the journal
// writer's preparation timings), appended on one serial utility queue, trimmed to its newest lines
// once it grows past 262,144 bytes, removed at sign-out. The program never reads it back.
//
// Thread safety: every member may be called from any thread; the file is touched only on the
// queue, so appends land in the order they were queued and never interleave.

#include "ScrivetCore/Durability/BoundedRecordHandoff.hpp"
#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class Clock;

struct MacCaptureFailureDiagnosticStore {
    static constexpr std::string_view fileName = "capture-failures-v1.jsonl";
    static constexpr std::string_view schema = "velmora.capture-failure.v1";
    static constexpr std::string_view queueLabel = "com.scrivet.capture-failure-diagnostics";
    // After an append a larger file is cut back to at most its last `keepBytes`, from a line start.
    static constexpr std::size_t maximumBytes = 262144;
    static constexpr std::size_t keepBytes = 131072;

    // Queues append() with these values and returns at once. The line is stamped when it is written:
    // `clock` must outlive the append (its owner waits with flush()).
    static void appendAsync(std::filesystem::path rootURL, std::string takeID,
                            std::optional<CaptureHandoffAdmission> admissionFailure, CaptureHandoffSnapshot handoff,
                            CapturePreparationSnapshot preparation, const Clock& clock);
    // Writes one line (its `recordedAt` read from `clock` now) and trims the file; on the queue
    // only. Every failure drops the record silently.
    static void append(const std::filesystem::path& rootURL, const std::string& takeID,
                       std::optional<CaptureHandoffAdmission> admissionFailure, const CaptureHandoffSnapshot& handoff,
                       const CapturePreparationSnapshot& preparation, const Clock& clock);
    // The line append() writes, without its line feed. Throws when it cannot be encoded.
    static std::string encodeLine(const std::string& takeID, std::optional<CaptureHandoffAdmission> admissionFailure,
                                  const CaptureHandoffSnapshot& handoff, const CapturePreparationSnapshot& preparation,
                                  Date recordedAt);
    // Removes the file after every append queued before; waits for it. Errors are ignored.
    static void remove(const std::filesystem::path& rootURL);
    // Waits until every append queued before has run.
    static void flush();

    // Cuts a file larger than maximumBytes back to the part of its last keepBytes after their first
    // line feed (all of them when they hold none), replaced atomically. On the queue only; throws
    // the file system's errors, leaving the file as it was.
    static void trimIfNeeded(const std::filesystem::path& fileURL);
};

} // namespace scrivet
