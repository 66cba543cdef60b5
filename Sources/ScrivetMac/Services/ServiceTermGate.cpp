#include "ScrivetMac/Services/ServiceTermGate.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <string_view>

namespace scrivet {
namespace {

// Blanks, newlines and punctuation: what a term loses at its edges.
bool isTermEdge(char32_t cp) { return Text::isWhiteSpace(cp) || Text::isPunctuation(cp); }

bool hasNewline(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (Text::isNewline(Text::decodeAt(text, i))) return true;
    return false;
}

// Runs of characters between white space, counted until more than `limit` are seen.
std::size_t wordsUpTo(std::string_view text, std::size_t limit) {
    std::size_t words = 0;
    bool inWord = false;
    for (const auto character : Text::graphemes(text)) {
        // A character is white space when its first scalar is.
        const bool blank = Text::isWhiteSpace(*Text::firstCodePoint(character));
        if (!blank && !inWord && ++words > limit) break;
        inWord = !blank;
    }
    return words;
}

} // namespace

ServiceTermGate::Verdict ServiceTermGate::validate(const std::optional<std::string>& text) {
    if (!text) return Verdict::empty();
    // A selection read from another application may carry broken bytes: the term is kept valid.
    std::string repaired;
    if (!Text::isValidUTF8(*text)) repaired = Text::fromCodePoints(Text::codePoints(*text));
    const std::string_view trimmed = Text::trimmedView(repaired.empty() ? std::string_view(*text) : repaired);
    if (trimmed.empty()) return Verdict::empty();
    // Outer line breaks are gone by now: one left inside means several lines, never a term.
    if (hasNewline(trimmed)) return Verdict::tooLong();
    std::string term = Text::trimmed(trimmed, &isTermEdge);
    if (term.empty()) return Verdict::empty();
    if (term.size() > maxBytes) return Verdict::tooLong();
    // The boundary after the 60th character falls short of the end when there are more.
    if (Text::graphemeOffset(term, maxCharacters) < term.size()) return Verdict::tooLong();
    if (wordsUpTo(term, maxWords) > maxWords) return Verdict::tooLong();
    return Verdict::accepted(std::move(term));
}

} // namespace scrivet
