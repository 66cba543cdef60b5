#pragma once
// Decides which spans of a contextual second pass replace spans of the first stream's transcript
// (the reference): only where an anchor of the backfill plan vouches for the span, and only where
// the replacement is unambiguous in the text being edited. Never takes the contextual text whole.
// Pure functions, no state, no logging.

#include "ScrivetCore/Pipeline/RealWordTest.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Words/EditDiffer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::SonioxBackfillReconciler {

struct AdoptedSpan {
    std::string reference; // the words replaced
    std::string adopted;   // the words that replaced them
    std::string canonical; // the anchor's term (for an address, the enrolled address)
    SonioxBackfillEvidenceClass evidenceClass = SonioxBackfillEvidenceClass::dictionaryConfusion;
    bool operator==(const AdoptedSpan&) const = default;
};

struct Result {
    std::string text;
    std::vector<AdoptedSpan> adopted; // in the order made: dictionary, address, speculative
    bool operator==(const Result&) const = default;
};

// `isRealWord` is handed unchanged to the pass merger of the speculative anchors.
Result reconcile(std::string_view reference, std::string_view contextual, const SonioxBackfillPlan& plan,
                 const RealWordTest& isRealWord);

// The first anchor whose term is what the run's contextual side says and one of whose reference
// surfaces is what its reference side says (both compared by surface).
std::optional<SonioxBackfillAnchor> dictionaryMatch(const EditDiffer::Run& run,
                                                    const std::vector<SonioxBackfillAnchor>& anchors);

// Whether the words speak a whole address and nothing else: its local part, "at", and exactly the
// domain's labels joined by "dot" or "period", with `anchorDomainLabelCount` labels.
bool isExactSpokenAddressRun(const std::vector<std::string>& words, std::int64_t anchorDomainLabelCount);

} // namespace scrivet::SonioxBackfillReconciler
