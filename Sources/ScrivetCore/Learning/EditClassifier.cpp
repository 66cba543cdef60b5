/*
 * Turns one word edit into a verdict through an ordered chain of tests, where the first that holds
 * decides. Edits that cannot teach a word drop out first, pairs that differ only in case are
 * settled next, and the remaining pairs are measured by sound, similarity and length. The order
 * matters, because each threshold is written for pairs the earlier tests let through.
 */
#include "ScrivetCore/Learning/EditClassifier.hpp"

#include "ScrivetCore/Learning/CharacterCase.hpp"
#include "ScrivetCore/Learning/LearningEngine.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/Phonetics.hpp"

#include <algorithm>

namespace scrivet {

namespace {

using Verdict = EditClassifier::Classification::Verdict;

EditClassifier::Classification classified(const AtomicEdit& edit, Verdict verdict, double confidence) {
    return {verdict, confidence, edit.from, edit.to};
}

} // namespace

EditClassifier::Classification EditClassifier::classify(const AtomicEdit& edit,
                                                        const std::unordered_set<std::string>& knownLowercased) const {
    if (edit.kind != AtomicEdit::Kind::substitution || edit.from.empty() || edit.to.empty())
        return classified(edit, Verdict::ignore, 0);
    if (LearningEngine::hasStrayInWordSymbol(edit.from, edit.to)) return classified(edit, Verdict::ignore, 0);

    if (edit.from != edit.to) {
        const std::string lowerTo = Text::lowercased(edit.to);
        if (Text::lowercased(edit.from) == lowerTo) {
            // "github" to "GitHub" passes by its inner capital; "paris" to "Paris" changes only
            // the first letter, as a sentence start would, and passes only if the dictionary knows
            // "paris".
            if (isStyledCapitalization(edit.to) || knownLowercased.contains(lowerTo))
                return classified(edit, Verdict::capitalizationOnly, 0.7);
            return classified(edit, Verdict::ignore, 0);
        }
    }

    const double s = Phonetics::similarity(edit.from, edit.to);
    const bool near = Phonetics::phoneticallyNear(edit.from, edit.to);
    const auto fromLength = double(Text::graphemeCount(edit.from));
    const auto toLength = double(Text::graphemeCount(edit.to));
    // Both words are non-empty here, so the divisor is at least 1 and `r` lies above 0 and at most
    // 1.
    const double r = std::min(fromLength, toLength) / std::max(fromLength, toLength);
    const std::string fromCode = Phonetics::doubleMetaphone(edit.from).primary;

    // Equal sound codes allow the lowest similarity, but a one-character code is too weak as
    // evidence. With `s` at 0.6 the confidence is 0.75; from 0.9 upwards it stays at 0.9.
    if (Text::graphemeCount(fromCode) >= 2 && fromCode == Phonetics::doubleMetaphone(edit.to).primary && r >= 0.4 &&
        s >= 0.4)
        return classified(edit, Verdict::correction, std::min(0.45 + 0.5 * s, 0.9));
    if (s >= 0.45 && near && r >= 0.4) return classified(edit, Verdict::correction, std::min(0.5 + 0.5 * s, 0.95));
    // A pair that gets here with these values is not phonetically near, or the line above would
    // have taken it, so it earns only a flat 0.5.
    if (s >= 0.6 && r >= 0.5) return classified(edit, Verdict::correction, 0.5);
    return classified(edit, Verdict::contentEdit, 0);
}

bool EditClassifier::isStyledCapitalization(std::string_view word) {
    const auto characters = Text::graphemes(word);
    if (characters.size() < 2) return false;
    return std::any_of(characters.begin() + 1, characters.end(),
                       [](std::string_view character) { return CharacterCase::isUppercase(character); });
}

std::string_view toRaw(EditClassifier::Classification::Verdict verdict) {
    switch (verdict) {
    case Verdict::correction: return "correction";
    case Verdict::capitalizationOnly: return "capitalizationOnly";
    case Verdict::contentEdit: return "contentEdit";
    case Verdict::ignore: return "ignore";
    }
    return "ignore";
}

template <> std::optional<Verdict> fromRaw<Verdict>(std::string_view raw) {
    for (const auto verdict : {Verdict::correction, Verdict::capitalizationOnly, Verdict::contentEdit, Verdict::ignore})
        if (toRaw(verdict) == raw) return verdict;
    return std::nullopt;
}

} // namespace scrivet
