// Dash spacing and the final typographic clean-up of a transcript.

#include "ScrivetCore/Pipeline/TextHygiene.hpp"

namespace scrivet::TextHygiene {

const Text::Regex& clauseDash() {
    // \x60 is the backtick, \x22 the straight double quote.
    static const Text::Regex pattern(
        R"((\x60\x60\x60[^\x60]*\x60\x60\x60|\x60[^\x60\n]*\x60|(?<![A-Za-z0-9+.\-])[A-Za-z][A-Za-z0-9+.\-]{0,31}://[^ \t\n\r]*|(?<![A-Za-z0-9.\-])w{3}\.[^ \t\n\r]*|(?<![^ \t\n\r(<\[\u2014\u2015])[^ \t\n\r@(<\[\u2014\u2015]{1,64}@[A-Za-z0-9.\-]*|\]\([^) \t\n\r]{0,512}\))|(?<=[^\t\n\r\u000B\u000C \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF\-\u2010-\u2015\u2212(\[{\x22'\u201C\u2018])[ \t\u00A0\u202F\u2007]*[\u2014\u2015][ \t\u00A0\u202F\u2007]*(?=[^\t\n\r\u000B\u000C \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF\-\u2010-\u2015\u2212)\]}\x22'\u201D\u2019.,;:!?\u2026]))");
    return pattern;
}

std::string spaceClauseDashes(std::string_view text) {
    if (!Text::contains(text, "\u2014") && !Text::contains(text, "\u2015")) return std::string(text);
    std::string result;
    result.reserve(text.size() + 8);
    std::size_t copied = 0;
    for (const auto& match : clauseDash().allMatches(text)) {
        result.append(text.substr(copied, match.begin() - copied));
        if (match.groups.size() > 1 && match.groups[1]) result.append(text.substr(match.begin(), match.end() - match.begin()));
        else result.append(" - ");
        copied = match.end();
    }
    result.append(text.substr(copied));
    return result;
}

std::string apply(std::string_view text) {
    const std::string spaced = spaceClauseDashes(text);
    // Every replacement is ASCII and no replaced character can appear in another's output, so one
    // pass gives the same text as applying the table entry by entry.
    std::string result;
    result.reserve(spaced.size());
    std::size_t i = 0;
    while (i < spaced.size()) {
        const std::size_t start = i;
        const char32_t cp = Text::decodeAt(spaced, i);
        bool replaced = false;
        if (cp < 0x80) {
            result.push_back(static_cast<char>(cp));
            continue;
        }
        for (const auto& [from, to] : replacements) {
            if (cp == from) {
                result.append(to);
                replaced = true;
                break;
            }
        }
        if (!replaced) result.append(spaced, start, i - start);
    }
    return result;
}

} // namespace scrivet::TextHygiene
