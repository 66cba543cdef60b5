/*
 * Sends an inserted text and its final form to the backend and turns the reply into term
 * proposals, an overall verdict and a keep flag per candidate. The learning contract named in each
 * request is negotiated: when the reply does not acknowledge it, the fallback is committed and the
 * request is sent once more. The agreed contract is shared by the whole process behind a mutex,
 * with a generation number that stops calls begun before a reset from committing. Reading is
 * lenient: missing or wrongly typed members are skipped or given defaults.
 */
#include "ScrivetCore/Backend/BackendProvider.hpp"

#include "ScrivetCore/Groq/GroqClient.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

namespace scrivet {

namespace {

// An answer holds a few proposals and verdicts; a longer one is refused as a failed transfer.
constexpr std::size_t maximumProposalAnswerBytes = 1024 * 1024;

// The process-wide negotiation state.
struct LearningContractState {
    // Guards both members below; it is held only to copy or change them, not during a network
    // exchange.
    std::mutex lock;
    // Empty until a call commits a fallback; from then on it overrides the declared contract until
    // a reset.
    std::optional<std::string> negotiated;
    // Raised by each reset, so a commit carrying an older number can be recognised and refused.
    std::int64_t generation = 0;
};

// The static is initialised once even when threads race to it, and it is not destroyed at exit, so
// late callers still find a live mutex.
LearningContractState& learningContractState() {
    static auto* state = new LearningContractState(); // lives for the whole process
    return *state;
}

using JsonField::member;

// A member of another type counts as missing, which avoids the exception get would throw.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// An entry needs a non-empty "correct"; the rest is optional. For example, an entry with correct
// "Kubernetes" and confidence "high" is kept with an empty misheard and confidence 0.5, as the
// text is not a number.
std::vector<TermProposal> proposalsOf(const nlohmann::json& answer) {
    std::vector<TermProposal> proposals;
    const auto* list = member(answer, "proposals");
    if (list == nullptr || !list->is_array()) return proposals;
    for (const auto& item : *list) {
        if (!item.is_object()) continue;
        auto correct = stringMember(item, "correct");
        if (!correct || correct->empty()) continue;
        TermProposal proposal;
        proposal.correct = std::move(*correct);
        proposal.misheard = stringMember(item, "misheard").value_or("");
        const auto* confidence = member(item, "confidence");
        // The JSON reader refuses numbers beyond a double; finiteness is checked all the same.
        proposal.confidence = 0.5;
        if (confidence != nullptr && confidence->is_number() && std::isfinite(confidence->get<double>()))
            proposal.confidence = confidence->get<double>();
        if (auto policy = stringMember(item, "learningPolicy"); policy && !policy->empty())
            proposal.learningPolicy = std::move(policy);
        proposals.push_back(std::move(proposal));
    }
    return proposals;
}

// A body that is not a JSON object reads as an object with no members.
nlohmann::json answerObject(std::string_view body) {
    // With exceptions turned off, a syntax error comes back as a discarded value. The resulting
    // empty object also lacks a contract acknowledgement, so it can lead to the fallback retry.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

TermProposerAnswer answerOf(const nlohmann::json& answer, const std::vector<std::string>& candidates) {
    TermProposerAnswer result;
    result.proposals = proposalsOf(answer);
    if (auto verdict = stringMember(answer, "verdict")) result.verdict = fromRaw<ProposerVerdict>(*verdict);
    result.candidateVerdicts = BackendProvider::candidateVerdicts(member(answer, "candidates"), candidates);
    return result;
}

} // namespace

// These belong to one provider, while the negotiated contract is process-wide. Setting them does
// not clear that one, which still takes precedence in proposeTermsAnswer.
void BackendProvider::setLearningContracts(std::string declared, std::string fallback) {
    declaredContract_ = std::move(declared);
    fallbackContract_ = std::move(fallback);
}

// Clearing and raising the generation happen under one lock, so a commit sees either the old state
// or the new one, not a mix.
void BackendProvider::resetLearningContractNegotiation() {
    auto& state = learningContractState();
    std::lock_guard lock(state.lock);
    state.negotiated.reset();
    ++state.generation;
}

// Returns the contract to retry with, or nothing. With declared "b" and fallback "a", an
// acknowledged "b" needs no retry, while "a" or no acknowledgement gives "a". If declared and
// fallback are equal, a retry would repeat the same request.
std::optional<std::string> BackendProvider::learningContractRetry(std::string_view declared,
                                                                  const std::optional<std::string>& acknowledged,
                                                                  std::string_view fallback) {
    if (declared == fallback) return std::nullopt;
    if (acknowledged && *acknowledged == declared) return std::nullopt;
    return std::string(fallback);
}

// The first commit of a generation wins, and later ones get the stored contract back instead of
// their own. A call that read generation 4 before a reset made it 5 gets nothing and must not
// retry.
std::optional<std::string> BackendProvider::commitNegotiatedLearningContract(const std::string& contract,
                                                                             std::int64_t generation) {
    auto& state = learningContractState();
    std::lock_guard lock(state.lock);
    if (generation != state.generation) return std::nullopt;
    if (!state.negotiated) state.negotiated = contract;
    return state.negotiated;
}

// Terms are matched in lower case and the result keys are lower case, so look them up that way.
// Terms that were not sent are ignored. If "Foo" comes back with keep true and "foo" with keep
// false, neither counts and the term is missing from the result.
std::map<std::string, bool> BackendProvider::candidateVerdicts(const nlohmann::json* value,
                                                               const std::vector<std::string>& sent) {
    std::set<std::string> sentTerms;
    for (const auto& term : sent) sentTerms.insert(Text::lowercased(term));
    std::map<std::string, bool> verdicts;
    if (sentTerms.empty() || value == nullptr || !value->is_array()) return verdicts;
    std::set<std::string> contradicted;
    for (const auto& item : *value) {
        if (!item.is_object()) continue;
        const auto term = stringMember(item, "term");
        const auto* keep = member(item, "keep");
        if (!term || keep == nullptr || !keep->is_boolean()) continue;
        std::string key = Text::lowercased(*term);
        if (!sentTerms.contains(key)) continue;
        const bool flag = keep->get<bool>();
        auto [at, inserted] = verdicts.emplace(key, flag);
        // A repeat with the same flag is harmless; only a differing one marks the term.
        if (!inserted && at->second != flag) contradicted.insert(key);
    }
    // Erased after the loop, because erasing inside it would let a third entry for the same term
    // insert it again.
    for (const auto& key : contradicted) verdicts.erase(key);
    return verdicts;
}

// No candidates are sent, so only the proposals are of interest here.
std::vector<TermProposal> BackendProvider::proposeTerms(const std::string& inserted, const std::string& final,
                                                        CancelToken token) {
    return proposeTermsAnswer(inserted, final, std::vector<std::string>{}, token).proposals;
}

TermProposerAnswer BackendProvider::proposeTermsAnswer(const std::string& inserted, const std::string& final,
                                                       CancelToken token) {
    return proposeTermsAnswer(inserted, final, std::vector<std::string>{}, token);
}

// Makes at most three requests: the first, one more after a 401 with a refreshed token, and one
// more with the fallback contract. An empty candidate list is left out of the body.
TermProposerAnswer BackendProvider::proposeTermsAnswer(const std::string& inserted, const std::string& final,
                                                       const std::vector<std::string>& candidates, CancelToken token) {
    nlohmann::json members = {{"inserted", inserted}, {"final", final}};
    if (!candidates.empty()) members["candidates"] = candidates;

    std::int64_t generation = 0;
    std::optional<std::string> negotiated;
    {
        auto& state = learningContractState();
        std::lock_guard lock(state.lock);
        // Contract and generation are copied under one lock so they belong together; the
        // generation is later handed to the commit.
        generation = state.generation;
        negotiated = state.negotiated;
    }
    const std::string contract = negotiated.value_or(declaredContract_);

    auto build = [&](const std::string& bearer, const std::string& withContract) {
        HttpRequest request = functionRequest("POST", "propose-terms", bearer, std::chrono::seconds(30));
        // Copied on each build, so the retry changes only the contract and the shared members stay
        // as they were.
        nlohmann::json body = members;
        body["learningContract"] = withContract;
        request.setJsonBody(body);
        request.maxBodyBytes = maximumProposalAnswerBytes;
        return request;
    };
    // Sends once (transport failures mapped as for every plain call) and checks the status.
    auto exchange = [&](HttpRequest request) {
        HttpResponse response;
        try {
            response = session_->send(std::move(request), token);
        } catch (...) {
            std::rethrow_exception(mappedTransportError(std::current_exception(), false));
        }
        return response;
    };
    auto checked = [](const HttpResponse& response) {
        GroqClient::validate(&response, response.body);
        return answerObject(response.body);
    };

    std::string bearer = tokens_->accessToken(token);
    HttpResponse response = exchange(build(bearer, contract));
    // The token is refreshed once only; a second 401 goes on to the status check like other
    // replies. The new bearer is kept for the contract retry.
    if (response.status == 401) {
        bearer = tokens_->refreshedToken(token);
        response = exchange(build(bearer, contract));
    }
    nlohmann::json answer = checked(response);

    if (auto retry = learningContractRetry(contract, stringMember(answer, "learningContract"), fallbackContract_)) {
        // Sends the contract that was committed, which may be another call's. If a reset
        // intervened, the first answer stands. The second answer is not tested for
        // acknowledgement, so this cannot loop.
        if (auto committed = commitNegotiatedLearningContract(*retry, generation))
            answer = checked(exchange(build(bearer, *committed)));
    }

    return answerOf(answer, candidates);
}

// Applies the same parsing as a live call to a body already at hand, without network or
// negotiation.
TermProposerAnswer BackendProvider::readProposeTermsAnswer(std::string_view body,
                                                           const std::vector<std::string>& candidates) {
    return answerOf(answerObject(body), candidates);
}

} // namespace scrivet
