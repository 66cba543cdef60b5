#pragma once
// The language part of a stream's configuration: hints, strictness, language identification, and
// whether dictionary context terms may go with it (English-only takes whose hint asks for them).

#include "ScrivetCore/Model/ASRRouteSnapshot.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::SonioxLanguagePolicy {

struct Eligibility {
    bool supported = false;
    std::vector<std::string> normalized;
    bool operator==(const Eligibility&) const = default;
};

struct ConfigPlan {
    std::vector<std::string> languageHints;
    bool strictHints = true;
    bool enableLanguageIdentification = false;
    std::vector<std::string> contextTerms;
    bool operator==(const ConfigPlan&) const = default;
};

// Trimmed, lower-cased, "_" as "-", the piece before the first "-" (possibly empty).
std::string normalizeBaseCode(std::string_view code);
Eligibility eligibility(const std::vector<std::string>& languageHints, const std::set<std::string>& providerSupportedLanguages);
// Exactly the one code "en" (not normalized) and the dictionary-terms mode.
bool dictionaryContextEligible(const std::vector<std::string>& resolvedCodes, SonioxFirstStreamContextMode contextMode);
ConfigPlan config(const std::vector<std::string>& resolvedCodes, SonioxFirstStreamContextMode contextMode,
                  const std::vector<std::string>& candidateContextTerms);

// Keys are the field names, every one required when reading.
void to_json(Json& j, const Eligibility& value);
void from_json(const Json& j, Eligibility& value);
void to_json(Json& j, const ConfigPlan& value);
void from_json(const Json& j, ConfigPlan& value);

} // namespace scrivet::SonioxLanguagePolicy
