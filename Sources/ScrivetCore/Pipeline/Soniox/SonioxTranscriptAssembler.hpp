#pragma once
// The running transcript of a realtime stream: final tokens commit text, non-final tokens make the
// provisional suffix, and aggregates cover every final token even when the kept list is bounded.

#include "ScrivetCore/Pipeline/Soniox/SonioxProtocol.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct SonioxTokenAggregates {
    std::int64_t finalTokenCount = 0;
    bool monotonicityViolated = false;
    std::optional<std::int64_t> minStartMs;
    std::optional<std::int64_t> maxEndMs;
    double confidenceSum = 0;
    std::int64_t confidenceCount = 0;
    std::map<std::string, std::int64_t> languageTokenCounts;
    std::int64_t lastStartMs = std::numeric_limits<std::int64_t>::min();

    // One final token.
    void ingest(const SonioxToken& token);
    std::optional<double> meanConfidence() const;
    // The most counted language; ties go to the code that sorts first.
    std::optional<std::string> dominantLanguage() const;
    // "EN_us " → "en": spaces and tabs trimmed, lower-cased, the part before the first "-" or "_".
    static std::string baseLanguageCode(std::string_view code);

    bool operator==(const SonioxTokenAggregates&) const = default;
};

// Every field is written except absent minStartMs/maxEndMs; reading is lenient (missing keys take
// their initial values; a missing lastStartMs takes minStartMs when stored).
void to_json(Json& j, const SonioxTokenAggregates& aggregates);
void from_json(const Json& j, SonioxTokenAggregates& aggregates);

class SonioxTranscriptAssembler {
public:
    explicit SonioxTranscriptAssembler(std::int64_t maxRetainedTokens) : maxRetainedTokens_(maxRetainedTokens) {}

    void ingest(const SonioxResultFrame& frame);

    const std::string& committedFinal() const { return committedFinal_; }
    const std::string& nonFinalSuffix() const { return nonFinalSuffix_; }
    const std::vector<SonioxToken>& finalTokens() const { return finalTokens_; }
    std::optional<std::int64_t> finalAudioProcMs() const { return finalAudioProcMs_; }
    const SonioxTokenAggregates& aggregates() const { return aggregates_; }
    std::int64_t maxRetainedTokens() const { return maxRetainedTokens_; }
    std::string internalPreview() const { return committedFinal_ + nonFinalSuffix_; }
    std::optional<std::string> detectedLanguage() const { return aggregates_.dominantLanguage(); }

private:
    std::string committedFinal_;
    std::string nonFinalSuffix_;
    std::vector<SonioxToken> finalTokens_;
    std::optional<std::int64_t> finalAudioProcMs_;
    SonioxTokenAggregates aggregates_;
    std::int64_t maxRetainedTokens_;
};

} // namespace scrivet
