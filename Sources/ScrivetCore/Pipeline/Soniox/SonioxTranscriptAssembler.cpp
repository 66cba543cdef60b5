/*
 * Folds result frames into a transcript and into running totals that can be stored as JSON and
 * resumed. Each final token extends the committed text and updates the totals for timing,
 * confidence and language, while the non-final tokens of a frame replace the earlier provisional
 * suffix. Frames must arrive in stream order, because text is appended as it comes and each start
 * time is compared with the one before it.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxTranscriptAssembler.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

void SonioxTokenAggregates::ingest(const SonioxToken& token) {
    finalTokenCount += 1;
    if (token.startMs) {
        const std::int64_t start = *token.startMs;
        // Equal starts are allowed. The initial lastStartMs is the smallest integer, so the first
        // token can't trip this, and once set the flag is not cleared by later tokens. Starts of
        // 100, 300, 200 set it at the third.
        if (start < lastStartMs) monotonicityViolated = true;
        lastStartMs = start;
        if (!minStartMs || *minStartMs > start) minStartMs = start;
        if (token.endMs && *token.endMs < start) monotonicityViolated = true;
    }
    // A token without a start skips the order checks above, but its end still counts here.
    if (token.endMs && (!maxEndMs || *maxEndMs < *token.endMs)) maxEndMs = *token.endMs;
    if (token.confidence) {
        confidenceSum += *token.confidence;
        confidenceCount += 1;
    }
    if (token.language) {
        auto code = baseLanguageCode(*token.language);
        // A code that is empty after trimming and cutting is not counted, so it can't become the
        // dominant language.
        if (!code.empty()) languageTokenCounts[std::move(code)] += 1;
    }
}

std::optional<double> SonioxTokenAggregates::meanConfidence() const {
    if (confidenceCount <= 0) return std::nullopt;
    return confidenceSum / static_cast<double>(confidenceCount);
}

std::optional<std::string> SonioxTokenAggregates::dominantLanguage() const {
    std::optional<std::string> best;
    std::int64_t bestCount = 0;
    // The map is ordered, so the first key reaching the largest count is the one that sorts first.
    for (const auto& [code, count] : languageTokenCounts) {
        // The test for an empty best lets the first entry in even when counts read from JSON are
        // zero or negative.
        if (!best || count > bestCount) {
            best = code;
            bestCount = count;
        }
    }
    return best;
}

std::string SonioxTokenAggregates::baseLanguageCode(std::string_view code) {
    const auto spaceOrTab = [](char32_t cp) { return cp == U' ' || cp == U'\t'; };
    const std::string trimmed = Text::trimmed(code, +spaceOrTab);
    // Underscores become hyphens first so that one search finds either separator: "zh_Hant-TW"
    // turns into "zh-hant-tw" and then "zh". A code that starts with a separator gives an empty
    // result.
    const std::string lowered = Text::replacingAll(Text::lowercased(trimmed), "_", "-");
    const auto hyphen = lowered.find('-');
    return hyphen == std::string::npos ? lowered : lowered.substr(0, hyphen);
}

void to_json(Json& j, const SonioxTokenAggregates& a) {
    j = Json::object();
    j["finalTokenCount"] = a.finalTokenCount;
    j["monotonicityViolated"] = a.monotonicityViolated;
    if (a.minStartMs) j["minStartMs"] = *a.minStartMs;
    if (a.maxEndMs) j["maxEndMs"] = *a.maxEndMs;
    // JSON has no number for NaN or infinity, so the sum is checked before it is written.
    j["confidenceSum"] = requireFinite(a.confidenceSum, "confidenceSum");
    j["confidenceCount"] = a.confidenceCount;
    j["languageTokenCounts"] = a.languageTokenCounts;
    j["lastStartMs"] = a.lastStartMs;
}

void from_json(const Json& j, SonioxTokenAggregates& a) {
    JsonField::requireObject(j, "SonioxTokenAggregates");
    // Starting from a fresh value keeps old contents of the target from surviving where a key is
    // absent.
    a = SonioxTokenAggregates{};
    a.finalTokenCount = JsonField::optionalInteger(j, "finalTokenCount").value_or(0);
    a.monotonicityViolated = JsonField::optionalBoolean(j, "monotonicityViolated").value_or(false);
    a.minStartMs = JsonField::optionalInteger(j, "minStartMs");
    a.maxEndMs = JsonField::optionalInteger(j, "maxEndMs");
    a.confidenceSum = JsonField::optionalNumber(j, "confidenceSum").value_or(0);
    a.confidenceCount = JsonField::optionalInteger(j, "confidenceCount").value_or(0);
    if (const auto it = j.find("languageTokenCounts"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) throw ScrivetError::decoding("languageTokenCounts: expected an object");
        for (const auto& [code, count] : it->items()) {
            if (!count.is_number_integer()) throw ScrivetError::decoding("languageTokenCounts: expected integers");
            a.languageTokenCounts[code] = count.get<std::int64_t>();
        }
    }
    // The next token is compared with this value. If only minStartMs of 500 was stored, a next
    // start of 400 counts as a violation; if neither was stored, any start passes.
    a.lastStartMs = JsonField::optionalInteger(j, "lastStartMs")
                        .value_or(a.minStartMs.value_or(std::numeric_limits<std::int64_t>::min()));
}

void SonioxTranscriptAssembler::ingest(const SonioxResultFrame& frame) {
    // A frame without a processed mark keeps the last known one.
    if (frame.finalAudioProcMs) finalAudioProcMs_ = frame.finalAudioProcMs;
    std::string suffix;
    for (const auto& token : frame.tokens) {
        if (token.isFinal) {
            committedFinal_ += token.text;
            aggregates_.ingest(token);
            // The limit applies to this list alone; a limit of zero or less keeps no tokens, while
            // text and totals still grow.
            if (static_cast<std::int64_t>(finalTokens_.size()) < maxRetainedTokens_) finalTokens_.push_back(token);
        } else {
            suffix += token.text;
        }
    }
    // Replaced, not appended, since each frame restates the provisional part; a frame with no
    // non-final tokens clears it.
    nonFinalSuffix_ = std::move(suffix);
}

} // namespace scrivet
