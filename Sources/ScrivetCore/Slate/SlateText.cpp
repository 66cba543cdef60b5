#include "ScrivetCore/Slate/SlateText.hpp"

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet::SlateText {

bool isBlank(char32_t cp) {
    if (cp == U' ' || cp == U'\t') return true;
    if (cp < 0x80) return false;
    return Text::generalCategory(cp) == Text::GeneralCategory::spaceSeparator;
}

std::string_view trimmedBlanks(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!isBlank(Text::decodeAt(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t at = start;
        if (!isBlank(Text::decodeAt(s, at)) || at != end) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool isBlankLine(std::string_view s) { return trimmedBlanks(s).empty(); }

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

std::string joinLines(const std::vector<std::string>& lines) { return Text::join(lines, "\n"); }

std::int64_t utf16Length(std::string_view s) {
    std::int64_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        // ASCII counts one unit without decoding: the editor's lines are mostly ASCII.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++units;
            ++i;
            continue;
        }
        units += Text::decodeAt(s, i) >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::size_t byteOffset(std::string_view s, std::int64_t units) {
    std::int64_t seen = 0;
    std::size_t i = 0;
    while (i < s.size() && seen < units) {
        std::size_t next = i;
        const std::int64_t width = Text::decodeAt(s, next) >= 0x10000 ? 2 : 1;
        if (seen + width > units) break;
        seen += width;
        i = next;
    }
    return i;
}

namespace {

// A character after which, or before which, a dictated word needs a space: a letter, a digit, or
// punctuation that closes (".", ",", ")", "»"); an opening bracket or quote takes the word directly.
bool wantsSpaceAfter(char32_t cp) {
    using Category = Text::GeneralCategory;
    if (Text::isAlphanumeric(cp)) return true;
    const auto category = Text::generalCategory(cp);
    return category == Category::otherPunctuation || category == Category::closePunctuation ||
           category == Category::finalPunctuation;
}

// Whether the text before a caret ends so that a dictated word needs a space: as wantsSpaceAfter, but
// the inverted marks "¿" and "¡" open, and a straight quote opens after white space, an opening
// bracket or quote, or at the start.
bool endsWantingSpace(std::string_view before) {
    const auto last = Text::lastCodePoint(before);
    if (!last || *last == U'¿' || *last == U'¡') return false;
    if (*last != U'"' && *last != U'\'') return wantsSpaceAfter(*last);
    const auto previous = Text::lastCodePoint(before.substr(0, before.size() - 1)); // a quote is one byte
    if (!previous) return false;
    const auto category = Text::generalCategory(*previous);
    return !Text::isWhiteSpace(*previous) && category != Text::GeneralCategory::openPunctuation &&
           category != Text::GeneralCategory::initialPunctuation;
}

} // namespace

std::string spacedAtCaret(std::string_view before, std::string_view text, std::string_view after) {
    const auto first = Text::firstCodePoint(text);
    const auto last = Text::lastCodePoint(text);
    if (!first || !last) return std::string(text);
    std::string spaced;
    if (endsWantingSpace(before) && Text::isAlphanumeric(*first)) spaced += ' ';
    spaced += text;
    const auto next = Text::firstCodePoint(after);
    if (next && Text::isAlphanumeric(*next) && wantsSpaceAfter(*last)) spaced += ' ';
    return spaced;
}

std::size_t leadingSpaces(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

bool startsWithCheckbox(std::string_view r) {
    return r.starts_with("- [ ] ") || startsWithCheckedBox(r);
}

bool startsWithCheckedBox(std::string_view r) { return r.starts_with("- [x] ") || r.starts_with("- [X] "); }

bool startsWithBullet(std::string_view r) { return r.starts_with("- ") || r.starts_with("* "); }

std::size_t orderedNumeralsLength(std::string_view r) {
    std::size_t i = 0;
    while (i < r.size()) {
        std::size_t next = i;
        if (!Text::isNumeric(Text::decodeAt(r, next))) break;
        i = next;
    }
    if (i == 0 || !r.substr(i).starts_with(". ")) return 0;
    return i;
}

std::size_t headingLevel(std::string_view r, std::size_t maxLevel) {
    std::size_t n = 0;
    while (n < r.size() && r[n] == '#') ++n;
    if (n == 0 || n > maxLevel || n >= r.size() || r[n] != ' ') return 0;
    return n;
}

namespace {

// Case folding agrees with canonical equivalence except for U+0345 and the Greek letters whose
// decompositions hold it (U+1F80 to U+1FFC): only a text with one of them is decomposed first.
bool foldsDifferentlyComposed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) { // ASCII: skipped without decoding
            ++i;
            continue;
        }
        const char32_t cp = Text::decodeAt(s, i);
        if (cp == 0x0345 || (cp >= 0x1F80 && cp <= 0x1FFF)) return true;
    }
    return false;
}

} // namespace

std::string searchKey(std::string_view s) {
    return Text::nfc(Text::caseFolded(foldsDifferentlyComposed(s) ? Text::nfd(s) : std::string(s)));
}

bool containsSearchKey(std::string_view key, std::string_view needle) {
    if (needle.empty()) return true;
    for (auto at = key.find(needle); at != std::string_view::npos; at = key.find(needle, at + 1)) {
        std::size_t end = at + needle.size();
        if (end == key.size()) return true;
        switch (Text::generalCategory(Text::decodeAt(key, end))) {
        case Text::GeneralCategory::nonspacingMark:
        case Text::GeneralCategory::spacingMark:
        case Text::GeneralCategory::enclosingMark: break; // the match ends inside a character
        default: return true;
        }
    }
    return false;
}

std::string displayTitle(std::string_view title, std::string_view text) {
    if (const auto trimmed = trimmedBlanks(title); !trimmed.empty()) return std::string(trimmed);
    for (std::size_t start = 0;;) {
        std::size_t lineEnd = text.size();
        std::size_t pos = start;
        while (pos < text.size()) {
            const std::size_t here = pos;
            if (Text::isNewline(Text::decodeAt(text, pos))) {
                lineEnd = here;
                break;
            }
        }
        const auto line = trimmedBlanks(text.substr(start, lineEnd - start));
        if (!line.empty()) return std::string(trimmedBlanks(Text::graphemePrefix(line, displayTitleLength)));
        if (lineEnd == text.size()) break;
        start = pos;
    }
    return "Untitled";
}

} // namespace scrivet::SlateText
