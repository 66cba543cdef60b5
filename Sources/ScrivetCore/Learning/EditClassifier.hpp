#pragma once
// Decides what one word edit after an insertion was: a correction of a misheard word, a change of
// capitalisation only, rewritten content, or a change that must not be learned, with the confidence
// a correction is applied with. Pure: reads only the edit and the known terms.

#include "ScrivetCore/Support/RawValue.hpp"
#include "ScrivetCore/Words/EditDiffer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace scrivet {

class EditClassifier {
public:
    struct Classification {
        enum class Verdict { correction, capitalizationOnly, contentEdit, ignore };

        Verdict verdict = Verdict::ignore;
        // 0 for every verdict but `correction` and `capitalizationOnly`.
        double confidence = 0;
        std::string from;
        std::string to;

        bool operator==(const Classification&) const = default;
    };

    // `knownLowercased`: the lower-cased canonical forms of the user's dictionary.
    Classification classify(const AtomicEdit& edit, const std::unordered_set<std::string>& knownLowercased) const;

    // At least 2 characters with an upper-case character after the first (an inner capital or all
    // capitals): a style that sentence capitalisation does not produce.
    static bool isStyledCapitalization(std::string_view word);
};

std::string_view toRaw(EditClassifier::Classification::Verdict verdict);
template <>
std::optional<EditClassifier::Classification::Verdict> fromRaw<EditClassifier::Classification::Verdict>(std::string_view raw);

} // namespace scrivet
