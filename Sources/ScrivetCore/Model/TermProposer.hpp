#pragma once
// The backend term arbiter's seam: which dictionary terms an edit of inserted text teaches, with
// the arbiter's verdict and its verdicts on candidate terms found by the client.

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct TermProposal {
    std::string misheard;
    std::string correct;
    double confidence = 0;
    std::optional<std::string> learningPolicy;
    bool operator==(const TermProposal&) const = default;
};

// JSON form: {"misheard", "correct", "confidence"} and "learningPolicy" when there is one.
// Reading requires the first three (two strings and a number), takes a null or missing policy as
// none, ignores other keys and throws ScrivetError decoding naming the field that is wrong.
// Writing throws std::invalid_argument for a confidence that is not finite.
void to_json(Json& j, const TermProposal& proposal);
void from_json(const Json& j, TermProposal& proposal);

enum class ProposerVerdict { accepted, deny, silence };
std::string_view toRaw(ProposerVerdict verdict);
// Exactly "accepted", "deny" and "silence".
template <> std::optional<ProposerVerdict> fromRaw<ProposerVerdict>(std::string_view raw);

struct TermProposerAnswer {
    std::vector<TermProposal> proposals;
    std::optional<ProposerVerdict> verdict;
    std::map<std::string, bool> candidateVerdicts; // keyed by the lower-cased term
    bool operator==(const TermProposerAnswer&) const = default;
};

// Thread safety: conformers accept concurrent calls from any thread.
class TermProposer {
public:
    virtual ~TermProposer() = default;
    virtual std::vector<TermProposal> proposeTerms(const std::string& inserted, const std::string& final,
                                                   CancelToken token = {}) = 0;
    // The proposals of proposeTerms, with no verdicts.
    virtual TermProposerAnswer proposeTermsAnswer(const std::string& inserted, const std::string& final,
                                                  CancelToken token = {}) {
        return {proposeTerms(inserted, final, token), std::nullopt, {}};
    }
    // The answer with verdicts on `candidates` (by default: the answer without them).
    virtual TermProposerAnswer proposeTermsAnswer(const std::string& inserted, const std::string& final,
                                                                const std::vector<std::string>& /*candidates*/,
                                                                CancelToken token = {}) {
        return proposeTermsAnswer(inserted, final, token);
    }
};

} // namespace scrivet
