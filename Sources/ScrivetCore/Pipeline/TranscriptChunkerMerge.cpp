// The final merge of cleaned chunks: paragraphs, folding of short ones, and the paragraph budget.

#include "ScrivetCore/Pipeline/TranscriptChunker.hpp"
#include "ScrivetCore/Pipeline/TranscriptChunkerDetail.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <limits>

namespace scrivet::TranscriptChunker {

namespace {

// The whole paragraph has to equal a command, apart from case, outer white space and one final
// full stop. A sentence that merely mentions a command does not match.
bool isCommandParagraph(std::string_view paragraph) {
    std::string key = Text::lowercased(Text::trimmed(paragraph));
    if (!key.empty() && key.back() == '.') key.pop_back();
    return commandTokenLines().count(key) > 0;
}

// The paragraph's first normalised words, at most `limit` of them.
std::vector<std::string> leadingNormalizedWords(std::string_view text, std::size_t limit) {
    std::vector<std::string> words;
    detail::forEachToken(text, [&](std::string_view token) {
        auto word = normalize(token);
        if (!word.empty()) words.push_back(std::move(word));
        return words.size() < limit;
    });
    return words;
}

// Strips both sides of the joint so that exactly one blank separates them; line breaks inside
// either paragraph survive.
std::string joinFolded(std::string_view first, std::string_view second) {
    return rstrip(first) + " " + lstrip(second);
}

} // namespace

// Blank texts are dropped before joining. The raw transcript adds no words to the result: it only
// tells which paragraph openings were dictated and must not be folded away.
std::string finalizeMerge(const std::vector<std::string>& texts, std::string_view rawTranscript) {
    std::vector<std::string> kept;
    for (const auto& text : texts) {
        auto trimmed = Text::trimmed(text);
        if (!trimmed.empty()) kept.push_back(std::move(trimmed));
    }
    if (kept.empty()) return {};
    auto protectedStarts = protectedParagraphStarts(rawTranscript);
    return normalizeMergedParagraphs(collapseBlankRuns(Text::join(kept, "\n\n")), protectedStarts);
}

// Collects up to three words after each spoken "new paragraph" as a key: "New paragraph. Next we
// ship it" gives "next we ship". At the end of the transcript the key may be shorter, and with no
// word left none is stored.
ProtectedStarts protectedParagraphStarts(std::string_view rawTranscript) {
    ProtectedStarts starts;
    auto words = normalizedWords(rawTranscript);
    if (words.size() < 2) return starts;
    std::size_t i = 0;
    while (i + 2 <= words.size()) {
        if (words[i] == "new" && words[i + 1] == "paragraph") {
            std::string key;
            for (std::size_t j = i + 2; j < std::min(words.size(), i + 5); ++j) {
                if (!key.empty()) key.push_back(' ');
                key += words[j];
            }
            if (!key.empty()) starts.insert(std::move(key));
            // Skips the marker but not the words of the key, so a second marker directly after the
            // first is still found.
            i += 2;
        } else {
            ++i;
        }
    }
    return starts;
}

std::string collapseBlankRuns(std::string_view text) {
    std::vector<std::string> lines;
    bool previousEmpty = false;
    for (const auto& line : Text::split(text, "\n")) {
        // Lines holding nothing but white space become empty here, so they count towards a blank
        // run like truly empty ones.
        std::string stripped = rstrip(line);
        if (stripped.empty()) {
            if (!previousEmpty) lines.emplace_back();
            previousEmpty = true;
        } else {
            lines.push_back(std::move(stripped));
            previousEmpty = false;
        }
    }
    return Text::trimmed(Text::join(lines, "\n"));
}

std::vector<std::string> paragraphs(std::string_view text) {
    std::vector<std::string> result;
    std::vector<std::string> current;
    // Does nothing when no lines are pending, so several blank lines in a row produce no empty
    // paragraph.
    auto close = [&] {
        if (current.empty()) return;
        auto paragraph = Text::trimmed(Text::join(current, "\n"));
        if (!paragraph.empty()) result.push_back(std::move(paragraph));
        current.clear();
    };
    for (const auto& line : Text::split(Text::trimmed(text), "\n")) {
        if (Text::trimmed(line).empty()) close();
        else current.push_back(line);
    }
    // The trimmed text does not end in a blank line, so the last paragraph has to be closed by
    // hand.
    close();
    return result;
}

// Tries the first three words, then two, then one, because a marker near the end of the transcript
// leaves a shorter key. The 3 has to match the key length used in protectedParagraphStarts, or
// full keys would not be found.
bool startsProtected(std::string_view paragraph, const ProtectedStarts& protectedStarts) {
    if (protectedStarts.empty()) return false;
    auto words = leadingNormalizedWords(paragraph, 3);
    for (std::size_t k = words.size(); k >= 1; --k) {
        std::string key;
        for (std::size_t j = 0; j < k; ++j) {
            if (j) key.push_back(' ');
            key += words[j];
        }
        if (protectedStarts.count(key)) return true;
    }
    return false;
}

std::string normalizeMergedParagraphs(std::string_view text, const ProtectedStarts& protectedStarts) {
    std::vector<std::string> output;
    std::size_t lastTokens = 0;
    for (auto& paragraph : paragraphs(text)) {
        // Dropped before any counting, so the paragraphs on either side of a command line can
        // still be folded together.
        if (isCommandParagraph(paragraph)) continue;
        std::size_t count = tokenCount(paragraph);
        // lastTokens is the size of the folded paragraph so far, which ends a chain of folds. With
        // paragraphs of 10, 20 and 15 tokens, the second joins the first to make 30, and the third
        // starts a new one because 30 is above 27.
        if (!output.empty() && lastTokens <= 27 && count <= 44 && !startsProtected(paragraph, protectedStarts)) {
            output.back() = joinFolded(output.back(), paragraph);
            lastTokens += count;
        } else {
            output.push_back(std::move(paragraph));
            lastTokens = count;
        }
    }
    return Text::trimmed(Text::join(mergeToParagraphBudget(std::move(output), protectedStarts), "\n\n"));
}

// Joins the cheapest neighbouring pair again and again until the budget is met. The budget is a
// goal, not a guarantee: protected paragraphs and the cap of 150 tokens on a joined pair can leave
// more paragraphs than it allows.
std::vector<std::string> mergeToParagraphBudget(std::vector<std::string> paragraphs, const ProtectedStarts& protectedStarts) {
    std::vector<std::size_t> counts;
    std::size_t total = 0;
    for (const auto& paragraph : paragraphs) {
        counts.push_back(tokenCount(paragraph));
        total += counts.back();
    }
    if (total == 0) return paragraphs;
    const std::size_t budget = total <= 900 ? 9 : total <= 1800 ? 16 : 24;
    if (paragraphs.size() <= budget) return paragraphs;

    std::vector<bool> isProtected;
    std::vector<bool> endsSentence;
    for (const auto& paragraph : paragraphs) {
        isProtected.push_back(startsProtected(paragraph, protectedStarts));
        endsSentence.push_back(hasSentenceEnd(rstrip(paragraph)));
    }

    while (paragraphs.size() > 1) {
        std::size_t best = 0;
        std::size_t bestCost = std::numeric_limits<std::size_t>::max();
        for (std::size_t j = 1; j < paragraphs.size(); ++j) {
            if (isProtected[j]) continue;
            std::size_t size = counts[j - 1] + counts[j];
            if (size > 150) continue;
            // The extra 10 favours mending a broken sentence: a pair of 45 tokens split
            // mid-sentence is joined before a pair of 40 split at a sentence end, which costs 50.
            std::size_t cost = size + (endsSentence[j - 1] ? 10 : 0);
            if (cost < bestCost) {
                bestCost = cost;
                best = j;
            }
        }
        // Index 0 means that no pair qualified, as candidates start at 1.
        if (best == 0) break;
        paragraphs[best - 1] = joinFolded(paragraphs[best - 1], paragraphs[best]);
        counts[best - 1] += counts[best];
        // A paragraph of fewer than three words gains new leading words from the fold and may now
        // match a key.
        isProtected[best - 1] = startsProtected(paragraphs[best - 1], protectedStarts);
        endsSentence[best - 1] = endsSentence[best];
        // The four lists are parallel by index, so the same position must leave all of them.
        paragraphs.erase(paragraphs.begin() + static_cast<std::ptrdiff_t>(best));
        counts.erase(counts.begin() + static_cast<std::ptrdiff_t>(best));
        isProtected.erase(isProtected.begin() + static_cast<std::ptrdiff_t>(best));
        endsSentence.erase(endsSentence.begin() + static_cast<std::ptrdiff_t>(best));
        if (paragraphs.size() <= budget) break;
    }
    return paragraphs;
}

} // namespace scrivet::TranscriptChunker
