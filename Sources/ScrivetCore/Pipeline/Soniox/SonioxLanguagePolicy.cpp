/*
 * Decides which language settings a stream gets and whether a set of hints is supported.
 * eligibility reduces each hint to its base code before looking it up. config does no such
 * reduction and passes its codes on as given, so "en-US" there does not count as "en" and gets no
 * context terms.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxLanguagePolicy.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

std::string SonioxLanguagePolicy::normalizeBaseCode(std::string_view code) {
    // " pt_BR " becomes "pt_br", then "pt-br", and the cut below leaves "pt". A code without a
    // hyphen is kept whole, because find then returns npos; "-x" gives an empty string.
    auto lowered = Text::replacingAll(Text::lowercased(Text::trimmed(code)), "_", "-");
    return lowered.substr(0, lowered.find('-'));
}

SonioxLanguagePolicy::Eligibility SonioxLanguagePolicy::eligibility(const std::vector<std::string>& languageHints,
                                                                    const std::set<std::string>& supported) {
    Eligibility result;
    if (languageHints.empty()) return result;
    // Starts from yes unless the supported set is empty; a single bad hint then turns it to no,
    // and nothing turns it back.
    result.supported = !supported.empty();
    for (const auto& hint : languageHints) {
        auto base = normalizeBaseCode(hint);
        if (base.empty() || base == "auto" || !supported.contains(base)) result.supported = false;
        // Unsupported codes and repeats are kept: "en-US", "en-GB" and "auto" give "en", "en",
        // "auto". The move comes last because the checks above still need the string.
        if (!base.empty()) result.normalized.push_back(std::move(base));
    }
    return result;
}

bool SonioxLanguagePolicy::dictionaryContextEligible(const std::vector<std::string>& resolvedCodes,
                                                     SonioxFirstStreamContextMode contextMode) {
    return resolvedCodes.size() == 1 && resolvedCodes.front() == "en" &&
           contextMode == SonioxFirstStreamContextMode::dictionaryTermsV2;
}

SonioxLanguagePolicy::ConfigPlan SonioxLanguagePolicy::config(const std::vector<std::string>& resolvedCodes,
                                                              SonioxFirstStreamContextMode contextMode,
                                                              const std::vector<std::string>& candidateContextTerms) {
    ConfigPlan plan;
    plan.languageHints = resolvedCodes.empty() ? std::vector<std::string>{"en"} : resolvedCodes;
    plan.strictHints = true;
    // Counts entries, not distinct languages; one hint leaves nothing to identify.
    plan.enableLanguageIdentification = plan.languageHints.size() >= 2;
    // Tests the plan's hints and not resolvedCodes, so an empty list that fell back to "en" can
    // still carry the terms.
    if (dictionaryContextEligible(plan.languageHints, contextMode)) plan.contextTerms = candidateContextTerms;
    return plan;
}

void SonioxLanguagePolicy::to_json(Json& j, const Eligibility& value) {
    j = Json{{"supported", value.supported}, {"normalized", value.normalized}};
}

void SonioxLanguagePolicy::from_json(const Json& j, Eligibility& value) {
    JsonField::requireObject(j, "Eligibility");
    value.supported = JsonField::boolean(j, "supported");
    value.normalized = JsonField::strings(j, "normalized");
}

void SonioxLanguagePolicy::to_json(Json& j, const ConfigPlan& value) {
    j = Json{{"languageHints", value.languageHints},
             {"strictHints", value.strictHints},
             {"enableLanguageIdentification", value.enableLanguageIdentification},
             {"contextTerms", value.contextTerms}};
}

void SonioxLanguagePolicy::from_json(const Json& j, ConfigPlan& value) {
    JsonField::requireObject(j, "ConfigPlan");
    value.languageHints = JsonField::strings(j, "languageHints");
    value.strictHints = JsonField::boolean(j, "strictHints");
    value.enableLanguageIdentification = JsonField::boolean(j, "enableLanguageIdentification");
    value.contextTerms = JsonField::strings(j, "contextTerms");
}

} // namespace scrivet
