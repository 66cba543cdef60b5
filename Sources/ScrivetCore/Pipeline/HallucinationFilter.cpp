// The recognizer hallucination filter.

#include "ScrivetCore/Pipeline/HallucinationFilter.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet::HallucinationFilter {

namespace {

// The words of this sentence join the echo vocabulary, so a segment that recites the lead-in
// together with prompt terms still counts as an echo.
constexpr std::string_view promptLeadIn = "The transcript may mention ";

// Empty pieces are dropped, so padded text such as the working copy in isCannedOutroRemix yields
// no empty words.
std::vector<std::string> wordsOf(std::string_view normalized) {
    std::vector<std::string> words;
    for (auto& piece : Text::split(normalized, " "))
        if (!piece.empty()) words.push_back(std::move(piece));
    return words;
}

// Counts blanks plus one, which is right only for normalized text with single blanks inside and
// none at the ends: "a b c" has two blanks and three words.
std::size_t wordCount(std::string_view normalized) {
    if (normalized.empty()) return 0;
    return static_cast<std::size_t>(std::count(normalized.begin(), normalized.end(), ' ')) + 1;
}

// Both sides are padded with blanks so that a phrase matches at either end of the text but not
// inside a word: "art" is not found in "start". Both arguments must already be in the same
// normalized form.
bool containsWholeWords(std::string_view normalizedText, std::string_view phrase) {
    std::string padded = " " + std::string(normalizedText) + " ";
    return Text::contains(padded, " " + std::string(phrase) + " ");
}

bool startsOrEndsBlank(std::optional<char32_t> cp) { return cp && Text::isWhiteSpace(*cp); }

bool isSegmentHallucinationOf(const TranscriptSegment& segment, const std::string& n) {
    if (n.empty()) return true;
    if (cannedArtifacts().count(n)) return true;
    const std::size_t w = wordCount(n);
    const double p = segment.noSpeechProb;
    const double l = segment.avgLogprob;
    const double c = segment.compressionRatio;
    if (p > 0.85 && (w <= 8 || l < -1.0 || isCannedOutroRemix(n))) return true;
    if (p > 0.6 && l < -1.0) return true;
    if (p > 0.5 && c > 2.4) return true;
    if (p > 0.6 && w <= 2 && suspectWords().count(n)) return true;
    return false;
}

// Whether every word of a normalized text is allowed, in NFC. A blank neither composes nor reorders
// with its neighbours, so the NFC form of the text is that of its words, blank-separated; the
// words are made one at a time, and the first one not allowed ends the look.
bool isCarrierCompositionOf(std::string_view normalized, const std::unordered_set<std::string>& allowedWords) {
    bool any = false;
    std::size_t start = 0;
    while (start <= normalized.size()) {
        std::size_t end = normalized.find(' ', start);
        if (end == std::string_view::npos) end = normalized.size();
        if (end > start) {
            any = true;
            if (!allowedWords.count(Text::nfc(normalized.substr(start, end - start)))) return false;
        }
        start = end + 1;
    }
    // Text without a single word is not a composition, although no word in it was refused.
    return any;
}

// The normalized text in NFC, so that words and terms match whatever their composition.
std::string matchForm(std::string_view text) { return Text::nfc(normalize(text)); }

} // namespace

// Terms are compared in order, so the same terms recorded in a different order make two outcomes
// unequal.
bool FilterOutcome::operator==(const FilterOutcome& other) const {
    if (text.has_value() != other.text.has_value() || (text && !Text::canonicalEquals(*text, *other.text))) return false;
    return std::ranges::equal(echoedPromptTerms, other.echoedPromptTerms, Text::CanonicalEqual{});
}

std::string normalize(std::string_view text) {
    // ASCII text is lower-cased byte by byte as it is read (its every byte is a character), other
    // text first.
    const bool ascii = Text::isASCII(text);
    const std::string lowered = ascii ? std::string() : Text::lowercased(text);
    const std::string_view lower = ascii ? text : std::string_view(lowered);
    // Never longer than the text: a space stands for at least one character dropped.
    std::string result(lower.size(), '\0');
    std::size_t size = 0;
    bool pendingSpace = false;
    std::size_t i = 0;
    while (i < lower.size()) {
        const std::size_t start = i;
        const auto byte = static_cast<unsigned char>(lower[i]);
        const char32_t cp = byte < 0x80 ? (++i, static_cast<char32_t>(byte)) : Text::decodeAt(lower, i);
        // ASCII letters and digits are the only ASCII letters, marks and numbers.
        const bool kept = cp < 0x80 ? Text::isASCIILetterOrDigit(cp) : Text::isAlphanumeric(cp);
        if (!kept) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && size > 0) result[size++] = ' ';
        pendingSpace = false;
        if (cp < 0x80) {
            // The ASCII path skipped the lower-casing above, so it happens here; for text already
            // lowered this changes nothing.
            result[size++] = Text::asciiLowered(static_cast<char>(cp));
        } else {
            lower.copy(result.data() + size, i - start, start);
            size += i - start;
        }
    }
    result.resize(size);
    return result;
}

// The phrases pass through normalize because they are looked up with normalized text: "i'll see
// you in the next video" is stored as "i ll see you in the next video". The two amara spellings
// fall together into one entry.
const std::unordered_set<std::string>& cannedArtifacts() {
    static const std::unordered_set<std::string> set = [] {
        const char* phrases[] = {
            "thank you for watching",
            "thanks for watching",
            "thanks for watching the video",
            "thank you for watching this video",
            "please subscribe",
            "please like and subscribe",
            "like and subscribe",
            "subtitles by the amara.org community",
            "subtitles by the amara org community",
            "transcription by castingwords",
            "see you next time",
            "see you in the next video",
            "i'll see you in the next video",
        };
        std::unordered_set<std::string> entries;
        for (const char* phrase : phrases) entries.insert(normalize(phrase));
        return entries;
    }();
    return set;
}

// Sorting alphabetically first and then stably by length gives a fixed order that does not depend
// on the hash set's iteration. Longest first matters to isCannedOutroRemix: removing "thanks for
// watching" before "thanks for watching the video" would leave "the video", which is no filler.
const std::vector<std::string>& cannedArtifactsByLength() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> entries(cannedArtifacts().begin(), cannedArtifacts().end());
        std::sort(entries.begin(), entries.end());
        std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
            return Text::graphemeCount(a) > Text::graphemeCount(b);
        });
        return entries;
    }();
    return list;
}

// Compared with single normalized words, so an entry must be one lower-case word without
// punctuation.
const std::unordered_set<std::string>& outroFillers() {
    static const std::unordered_set<std::string> set{"and", "so", "much", "everyone", "all", "again",
                                                     "soon", "bye", "goodbye", "thank", "thanks", "you"};
    return set;
}

// Matched against a whole normalized text, not word by word, which is why the two-word entry
// "thank you" works. A longer entry would have no effect, since the callers look here for texts of
// at most two words.
const std::unordered_set<std::string>& suspectWords() {
    static const std::unordered_set<std::string> set = [] {
        const char* words[] = {"you", "the", "so", "i", "yeah", "bye", "okay", "ok",
                               "uh", "um", "mm", "mhm", "hmm", "thanks", "thank you"};
        std::unordered_set<std::string> entries;
        for (const char* word : words) entries.insert(normalize(word));
        return entries;
    }();
    return set;
}

// Cuts out each canned phrase and then requires every remaining word to be a filler. "thank you
// for watching see you next time bye" loses both phrases, leaves "bye" and is a remix.
bool isCannedOutroRemix(std::string_view normalized) {
    std::string working = " " + std::string(normalized) + " ";
    bool matched = false;
    for (const auto& entry : cannedArtifactsByLength()) {
        const std::string needle = " " + entry + " ";
        std::size_t at;
        // The search restarts after each removal, and the phrase gives way to one blank. Adjacent
        // phrases share a blank, so without that replacement the second of two repeated phrases
        // would no longer match.
        while ((at = working.find(needle)) != std::string::npos) {
            working.replace(at, needle.size(), " ");
            matched = true;
        }
    }
    // Fillers alone, such as "so much", are not enough.
    if (!matched) return false;
    for (const auto& word : wordsOf(working))
        if (!outroFillers().count(word)) return false;
    return true;
}

bool isSegmentHallucination(const TranscriptSegment& segment) {
    return isSegmentHallucinationOf(segment, normalize(segment.text));
}

// Terms are split into words, so an echo is recognized whatever the order or grouping of the
// words. "and" is allowed because it can link terms in a recited list.
std::unordered_set<std::string> echoAllowedWords(const std::vector<std::string>& promptTerms) {
    std::unordered_set<std::string> words;
    for (auto& word : wordsOf(normalize(promptLeadIn))) words.insert(std::move(word));
    words.insert("and");
    for (const auto& term : promptTerms)
        for (auto& word : wordsOf(matchForm(term))) words.insert(std::move(word));
    return words;
}

bool isCarrierComposition(const TranscriptSegment& segment, const std::unordered_set<std::string>& allowedWords) {
    return isCarrierCompositionOf(normalize(segment.text), allowedWords);
}

bool containsNormalizedTerm(std::string_view segmentText, std::string_view term) {
    const std::string normalizedTerm = matchForm(term);
    // A term of punctuation alone normalizes to nothing and is treated as absent. Punctuation
    // inside a term is lost as well: "C++" is looked up as the word "c".
    if (normalizedTerm.empty()) return false;
    return containsWholeWords(matchForm(segmentText), normalizedTerm);
}

// Judges the result as a whole first, then each segment on its own figures, then each segment as a
// possible prompt echo, and finally joins what is left. The text returned is raw unchanged, a
// trimmed join of the retained segments, or absent.
FilterOutcome filtered(std::string_view raw, const std::vector<TranscriptSegment>& segments,
                       const std::vector<std::string>& promptTerms, std::optional<double> audioDuration,
                       const std::optional<std::string>& anchoredTerm) {
    const std::string n = normalize(raw);
    if (n.empty() || cannedArtifacts().count(n)) return {};

    // A lone suspect word is decided by the highest no-speech probability alone: "Okay." is
    // dropped at 0.7 and returned at 0.4. Without segments there is no evidence against it, so it
    // stays.
    if (wordCount(n) <= 2 && suspectWords().count(n)) {
        double largest = 0.0;
        for (const auto& segment : segments) largest = std::max(largest, segment.noSpeechProb);
        if (!segments.empty() && largest > 0.6) return {};
        return {std::string(raw), {}};
    }
    if (segments.empty()) return {std::string(raw), {}};

    const auto vocabulary = echoAllowedWords(promptTerms);
    // Each segment's text normalized once, for the tests below.
    std::vector<std::string> normalized;
    normalized.reserve(segments.size());
    for (const auto& segment : segments)
        normalized.push_back(segment.text == raw ? n : normalize(segment.text));
    // This pass must finish before the echo tests, which need to know whether a segment is the
    // only one to survive.
    std::vector<bool> passes;
    std::size_t survivors = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        passes.push_back(!isSegmentHallucinationOf(segments[i], normalized[i]));
        if (passes.back()) ++survivors;
    }

    FilterOutcome outcome;
    // Keeps the first spelling of a term and skips canonically equal repeats.
    auto record = [&](const std::string& term) {
        if (std::ranges::none_of(outcome.echoedPromptTerms,
                                 [&](const std::string& echoed) { return Text::canonicalEquals(echoed, term); }))
            outcome.echoedPromptTerms.push_back(term);
    };

    std::vector<const TranscriptSegment*> retained;
    bool exemptionGranted = false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        const bool soleSurvivor = survivors == 1 && passes[i];
        const double p = segment.noSpeechProb;
        const double l = segment.avgLogprob;

        bool echo = false;
        if (!promptTerms.empty() && isCarrierCompositionOf(normalized[i], vocabulary)) {
            // The only surviving segment needs stronger evidence, since dropping it empties the
            // result. At a no-speech probability of 0.7 and a log probability of -0.5 a segment is
            // an echo beside other survivors, but not as the sole one.
            bool strong = soleSurvivor ? (p > 0.85 || (p > 0.6 && l < -1.0)) : (p > 0.6 || (p > 0.5 && l < -1.0));
            bool stretched = false;
            if (!soleSurvivor && segment.start && segment.end && *segment.start < *segment.end) {
                const double start = *segment.start;
                const double end = *segment.end;
                const double words = static_cast<double>(wordCount(normalized[i]));
                const bool pastAudio = audioDuration && *audioDuration > 0 && end > *audioDuration + 5.0;
                // Too few words for the time claimed also marks an echo: three words allow 7.5
                // seconds, two words the floor of 6. With 10 seconds of audio, an end beyond 15
                // seconds is enough by itself.
                stretched = pastAudio || end - start > std::max(6.0, 2.5 * words);
            }
            echo = strong || stretched;
        }

        if (!echo) {
            if (passes[i]) retained.push_back(&segment);
        } else if (anchoredTerm && !exemptionGranted && containsNormalizedTerm(segment.text, *anchoredTerm)) {
            // One echo containing the anchored term is spared, and that term is not reported as
            // echoed, though other prompt terms in it are. The exemption is used up even if the
            // segment then fails its own test.
            exemptionGranted = true;
            for (const auto& term : promptTerms)
                if (!Text::canonicalEquals(term, *anchoredTerm) && containsNormalizedTerm(segment.text, term))
                    record(term);
            if (passes[i]) retained.push_back(&segment);
        } else {
            for (const auto& term : promptTerms)
                if (containsNormalizedTerm(segment.text, term)) record(term);
        }
    }

    // The text is absent here, but the echoed terms recorded so far still reach the caller.
    if (retained.empty()) return outcome;
    // With nothing dropped, raw is returned as it came, so its spacing is not altered by a join.
    if (retained.size() == segments.size()) {
        outcome.text = std::string(raw);
        return outcome;
    }
    // Segment texts normally carry their own leading blanks; where neither side of a join has
    // white space, one blank keeps the words apart.
    std::string joined;
    for (const auto* segment : retained) {
        if (!joined.empty() && !segment->text.empty() && !startsOrEndsBlank(Text::lastCodePoint(joined)) &&
            !startsOrEndsBlank(Text::firstCodePoint(segment->text)))
            joined.push_back(' ');
        joined += segment->text;
    }
    std::string text = Text::trimmed(joined);
    if (normalize(text).empty()) return outcome;
    outcome.text = std::move(text);
    return outcome;
}

// Empty prompt terms switch the echo test off, so only the canned, suspect-word and per-segment
// tests apply.
std::optional<std::string> filtered(std::string_view raw, const std::vector<TranscriptSegment>& segments) {
    return filtered(raw, segments, {}, std::nullopt, std::nullopt).text;
}

bool isHallucination(std::string_view raw, const std::vector<TranscriptSegment>& segments) {
    return !filtered(raw, segments).has_value();
}

} // namespace scrivet::HallucinationFilter
