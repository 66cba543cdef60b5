// The term arbiter's answer reader on arbitrary server bytes: it never fails, every proposal names
// a correct term, confidences are finite, and candidate verdicts name only terms that were sent.

#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include "FuzzSupport.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    static const std::vector<std::string> sent = {"Kube", "helm", "ZOË"};
    static const std::set<std::string> sentKeys = {"kube", "helm", "zoë"};
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        const TermProposerAnswer answer = BackendProvider::readProposeTermsAnswer(body, sent);
        for (const auto& proposal : answer.proposals) {
            Fuzz::check(!proposal.correct.empty(), "a proposal without a correct term");
            Fuzz::check(std::isfinite(proposal.confidence), "a confidence that is not finite");
            Fuzz::check(!proposal.learningPolicy || !proposal.learningPolicy->empty(), "an empty learning policy");
        }
        for (const auto& [term, keep] : answer.candidateVerdicts)
            Fuzz::check(sentKeys.contains(term), "a verdict for a term that was not sent", term);
    } catch (...) {
        Fuzz::fail("the reader failed");
    }
    return 0;
}
