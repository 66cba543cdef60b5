#pragma once
// Evidence per dictionary entry that its context term landed badly (the user corrected it away after
// insertion): two active items within 30 days take the entry out of every stream context, a user's
// affirmation clears the evidence and shields the entry for 30 days.
//
// A plain value; SonioxContextSuppressionStore owns the shared one.

#include "ScrivetCore/Model/EntryID.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct SonioxContextSuppression {
    static constexpr std::int64_t adverseThreshold = 2;
    static constexpr std::chrono::seconds evidenceWindow{2'592'000};

    struct Evidence {
        std::string id;
        Date timestamp{};
        bool active = false;
        bool operator==(const Evidence&) const = default;
    };

    struct Record {
        Record() = default;
        // Keeps the first two items only.
        explicit Record(std::vector<Evidence> items);
        const std::vector<Evidence>& evidence() const { return evidence_; }
        std::int64_t activeCount() const;
        bool operator==(const Record&) const = default;

    private:
        std::vector<Evidence> evidence_;
    };

    std::map<std::string, Record> records; // by the entry id's raw string

    static SonioxContextSuppression empty() { return {}; }

    bool isSuppressed(const EntryID& id) const;
    std::int64_t suppressedCount() const;
    // The latest timestamp of the entry's items, active or not.
    std::optional<Date> lastEvidenceAt(const EntryID& id) const;

    // True when the value changed.
    bool recordAdverseLanding(const EntryID& id, std::string_view evidenceID, Date now);
    bool clear(const EntryID& id, Date now);
    // Suppressed records stay whole; the rest keep items younger than the window; with a set of valid
    // ids, records outside it go.
    void prune(const std::optional<std::set<std::string>>& validEntryIDs, Date now);

    bool operator==(const SonioxContextSuppression&) const = default;
};

// The file form {"records":{id:{"evidence":[{"id","timestamp","active"}]}}}: every key required,
// timestamps ISO-8601 in UTC with whole seconds; a record of more than two items is refused.
void to_json(Json& j, const SonioxContextSuppression& value);
void from_json(const Json& j, SonioxContextSuppression& value);

} // namespace scrivet
