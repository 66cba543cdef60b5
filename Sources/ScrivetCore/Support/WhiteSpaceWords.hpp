#pragma once
// How many words a text has when it is split at white space (newlines included), empty pieces
// dropped: the count of a take's words for statistics and thresholds.

#include "ScrivetCore/Support/Text.hpp"

#include <cstddef>
#include <string_view>

namespace scrivet::Text {

inline std::size_t whiteSpaceWordCount(std::string_view text) {
    std::size_t count = 0;
    bool inWord = false;
    for (char32_t cp : codePoints(text)) {
        const bool space = isWhiteSpace(cp);
        if (!space && !inWord) ++count;
        inWord = !space;
    }
    return count;
}

} // namespace scrivet::Text
