/*
 * Holds the rules for automatic note titles and for discarding blank notes as functions without
 * state, each deciding from its arguments alone. A title request is timed by fireDate, and its
 * answer goes through sanitize, whose steps run in a fixed order: pick a line, strip heading
 * marks, quotes and end punctuation, collapse white space, then shorten. None of them calls
 * another, so the caller has to check isEligible itself before it replaces a title.
 */
#include "ScrivetCore/Slate/AutoTitlePolicy.hpp"

#include "ScrivetCore/Slate/SlateText.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <chrono>

namespace scrivet {

namespace {

Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

bool endsWithTitlePunctuation(std::string_view s) {
    return !s.empty() && (s.back() == '.' || s.back() == ':' || s.back() == ';' || s.back() == ',');
}

// Loops, so "Plan.:" becomes "Plan".
void dropTrailingPunctuation(std::string& s) {
    while (endsWithTitlePunctuation(s)) s.pop_back();
}

// Removes the first and last character when they are `open` and `close` and the title has at least two.
void unwrap(std::string& title, char32_t open, char32_t close) {
    // A lone quote mark would otherwise count as both the opening and the closing one.
    if (Text::graphemeCount(title) < 2) return;
    const auto chars = Text::graphemes(title);
    if (chars.front() != Text::fromCodePoint(open) || chars.back() != Text::fromCodePoint(close)) return;
    // Sizes are in bytes, as a curly quote takes three in UTF-8.
    const std::size_t begin = chars.front().size();
    const std::size_t end = title.size() - chars.back().size();
    title = std::string(SlateText::trimmedBlanks(std::string_view(title).substr(begin, end - begin)));
}

} // namespace

bool AutoTitlePolicy::isEligible(std::string_view title, std::string_view titleSource) {
    return Text::trimmedView(title).empty() || titleSource == "auto";
}

// With an edit at 100 s and a last title at 90 s, the later of 190 and 210 wins; without a last
// title it is 190.
Date AutoTitlePolicy::fireDate(Date lastEditAt, std::optional<Date> lastRegenAt) {
    const Date quiet = lastEditAt + seconds(quiesceSeconds);
    if (!lastRegenAt) return quiet;
    return std::max(quiet, *lastRegenAt + seconds(minIntervalSeconds));
}

std::string AutoTitlePolicy::sanitize(std::string_view raw) {
    std::string title;
    for (const auto piece : SlateText::lines(raw)) {
        const auto trimmed = SlateText::trimmedBlanks(piece);
        if (!trimmed.empty()) {
            title = std::string(trimmed);
            break;
        }
    }
    std::size_t hashes = 0;
    while (hashes < title.size() && title[hashes] == '#') ++hashes;
    title = std::string(SlateText::trimmedBlanks(std::string_view(title).substr(hashes)));

    unwrap(title, U'"', U'"');
    unwrap(title, U'\'', U'\'');
    unwrap(title, U'\u201C', U'\u201D');
    unwrap(title, U'\u2018', U'\u2019');
    // Comes after the quotes so that a full stop inside them goes too.
    dropTrailingPunctuation(title);

    // Runs of white space become one space; none is left at either end.
    std::string collapsed;
    bool pendingSpace = false;
    for (std::size_t i = 0; i < title.size();) {
        const std::size_t start = i;
        const char32_t cp = Text::decodeAt(title, i);
        if (Text::isWhiteSpace(cp)) {
            // Stays false while nothing has been copied, which drops leading space; a space
            // pending at the end is never written.
            pendingSpace = !collapsed.empty();
            continue;
        }
        if (pendingSpace) collapsed += ' ';
        pendingSpace = false;
        collapsed.append(title, start, i - start);
    }
    title = std::move(collapsed);

    constexpr std::size_t maxTitleChars = 64;
    if (Text::graphemeCount(title) > maxTitleChars) {
        std::string cut = Text::graphemePrefix(title, maxTitleChars);
        // Drops the last, possibly cut word. A single word longer than the limit has no space and
        // stays cut at 64.
        if (const auto space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
        title = std::string(SlateText::trimmedBlanks(cut));
        dropTrailingPunctuation(title);
    }
    return title;
}

// Looks at no age; a sweep has to apply sweepAgeSeconds itself.
bool SlateHygiene::isDiscardableBlank(std::string_view title, std::string_view text, std::string_view origin,
                                      bool pinned, bool archived, bool hasCollection) {
    return origin == "manual" && !pinned && !archived && !hasCollection && Text::trimmedView(title).empty() &&
           Text::trimmedView(text).empty();
}

} // namespace scrivet
