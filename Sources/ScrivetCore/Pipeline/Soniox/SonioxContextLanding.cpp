/*
 * Compares terms and texts as lists of normalized words, so case and punctuation do not affect a
 * match. A term has landed when its words stand in a row in the raw text. It is adverse when it
 * also stands in the inserted text, is gone from the final text, and the two texts still share an
 * anchor. Without both of those texts only the counts are filled.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxContextLanding.hpp"

#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Learning/LearningEngine.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>
#include <set>

namespace scrivet {

std::vector<std::string> SonioxContextLanding::normalizedWords(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& word : Tokenizer::words(text)) {
        auto normalized = DictionaryApplier::normalizedSurface(word);
        if (!normalized.empty()) out.push_back(std::move(normalized));
    }
    return out;
}

bool SonioxContextLanding::containsRun(const std::vector<std::string>& run, const std::vector<std::string>& words) {
    if (run.empty()) return true;
    if (run.size() > words.size()) return false;
    return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
}

SonioxContextLanding::Summary SonioxContextLanding::evaluate(const std::vector<std::string>& attachedTerms,
                                                             std::string_view raw,
                                                             const std::optional<std::string>& insertedText,
                                                             const std::optional<std::string>& finalText) {
    Summary summary;
    summary.attachedCount = std::int64_t(attachedTerms.size());
    if (attachedTerms.empty()) return summary;
    const auto rawWords = normalizedWords(raw);
    const bool edited = insertedText.has_value() && finalText.has_value();
    std::vector<std::string> insertedWords, finalWords;
    if (edited) {
        insertedWords = normalizedWords(*insertedText);
        finalWords = normalizedWords(*finalText);
    }
    std::optional<bool> anchored; // computed once, on the first candidate that needs it
    std::set<std::string> listedRuns;
    for (const auto& term : attachedTerms) {
        const auto termWords = normalizedWords(term);
        // The empty test is needed because containsRun() accepts an empty run, which would count a
        // term without usable words as landed.
        if (termWords.empty() || !containsRun(termWords, rawWords)) continue;
        ++summary.landedCount;
        if (!edited || !containsRun(termWords, insertedWords) || containsRun(termWords, finalWords)) continue;
        if (!anchored) anchored = LearningEngine::sharesAnchor(*insertedText, *finalText);
        if (!*anchored) continue;
        // Repeats are dropped by normalized words while landedCount still counts them: "Foo" and
        // "FOO" make two landings but list only "Foo".
        if (listedRuns.insert(Text::join(termWords, " ")).second) summary.adverseCanonicals.push_back(term);
    }
    return summary;
}

} // namespace scrivet
