// Term comparison keys of the dictionary's term ranker.

#include "ScrivetCore/Dictionary/DictionaryApplier.hpp"

#include "ScrivetCore/Dictionary/Phonetics.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

std::string DictionaryApplier::normalizedSurface(std::string_view text) {
    const std::string lower = Text::lowercased(text);
    std::string result;
    result.reserve(lower.size());
    for (auto character : Text::graphemes(lower)) {
        auto cp = Text::firstCodePoint(character);
        if (cp && (Text::isAlphabetic(*cp) || Text::isNumeric(*cp))) result.append(character);
    }
    return result;
}

double DictionaryApplier::normalizedPhoneticDistance(std::string_view a, std::string_view b) {
    if (Text::canonicalEquals(Text::lowercased(a), Text::lowercased(b))) return 0.0;
    const std::string pa = Phonetics::doubleMetaphone(a).primary;
    const std::string pb = Phonetics::doubleMetaphone(b).primary;
    // Keys are ASCII: bytes are characters.
    const std::size_t longest = std::max(pa.size(), pb.size());
    const double s = Phonetics::similarity(a, b);
    if (longest == 0) return 1.0 - s;
    return 0.5 * (1.0 - s) + 0.5 * static_cast<double>(Phonetics::levenshtein(pa, pb)) / static_cast<double>(longest);
}

} // namespace scrivet
