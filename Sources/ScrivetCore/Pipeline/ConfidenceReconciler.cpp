// Confidence-based reconciliation of a timed transcript against frame windows.

#include "ScrivetCore/Pipeline/ConfidenceReconciler.hpp"

#include "ScrivetCore/Words/Phonetics.hpp"
#include "ScrivetCore/Pipeline/TranscriptChunker.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace scrivet::ConfidenceReconciler {

const std::unordered_set<std::string>& framePairs() {
    // Each key joins the normalised heard word and the normalised replacement, the form apply()
    // builds for its lookup, so a capital or a curly apostrophe does not matter.
    static const std::unordered_set<std::string> pairs{"it's>is", "its>is"};
    return pairs;
}

std::string normalizedWord(std::string_view text) {
    return TranscriptChunker::normalize(Text::replacingAll(text, "\u2019", "'"));
}

double normalizedDistance(std::string_view a, std::string_view b) {
    const std::string na = normalizedWord(a);
    const std::string nb = normalizedWord(b);
    // Besides avoiding a division by zero, the 1.0 lies above maxNormalizedDistance, so a text
    // without letters or digits never counts as close.
    if (na.empty() || nb.empty()) return 1.0;
    // Normalised words are ASCII: bytes are characters.
    return static_cast<double>(Phonetics::levenshtein(na, nb)) / static_cast<double>(std::max(na.size(), nb.size()));
}

std::string trailingPunctuation(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0 && std::string_view(",.;:!?").find(text[start - 1]) != std::string_view::npos) --start;
    return std::string(text.substr(start));
}

namespace {

const Text::Regex& cleanWordPattern() {
    // ASCII only: a replacement with an accented letter, a curly apostrophe or a leading quote
    // fails the match and is refused as rep_not_clean.
    static const Text::Regex pattern(R"(^[A-Za-z0-9][A-Za-z0-9'\-]*[,.;:!?]*$)");
    return pattern;
}

bool endsSentence(std::string_view text) {
    return Text::endsWith(text, ".") || Text::endsWith(text, "?") || Text::endsWith(text, "!");
}

std::string joinTexts(const std::vector<Word>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) text.push_back(' ');
        text += words[i].text;
    }
    return text;
}

std::vector<std::string> normalizedPieces(std::string_view text) {
    std::vector<std::string> pieces;
    for (const auto& piece : TranscriptChunker::tokens(text)) {
        auto word = normalizedWord(piece);
        if (!word.empty()) pieces.push_back(std::move(word));
    }
    return pieces;
}

// The state of one call: the words as rewritten so far, and what was decided.
class Reconciliation {
public:
    Reconciliation(std::vector<Word> words, const std::vector<std::string>& canonicals, const RealWordTest& isRealWord,
                   const PartialAlternates& partialAlternates, std::optional<std::int64_t> takeEndMs,
                   bool frameVoteWithoutCoverage)
        : words_(std::move(words)), isRealWord_(isRealWord), partialAlternates_(partialAlternates),
          takeEndMs_(takeEndMs), frameVoteWithoutCoverage_(frameVoteWithoutCoverage) {
        for (const auto& canonical : canonicals) {
            auto key = normalizedWord(canonical);
            // When two canonicals normalise alike, the first one given wins and sets the spelling
            // that apply() writes.
            if (!canonicalMap_.count(key)) {
                canonicalMap_.emplace(key, canonical);
                canonicalOrder_.push_back(canonical);
            }
        }
    }

    void process(const Window& window, double threshold);
    // Moves the swaps and refusals out, so it is called once, after the last window.
    Result finish() { return {joinTexts(words_), std::move(swaps_), std::move(refusals_)}; }

private:
    struct Candidate {
        std::size_t word;
        std::string replacement;
    };

    void refuse(std::string reason) { refusals_.push_back(std::move(reason)); }
    void apply(const Candidate& candidate, const std::set<std::size_t>& protectedWords);
    void applyFrame(std::size_t f, const std::string& heard, const std::string& replacement);

    std::vector<Word> words_;
    // Held by reference, like the alternates below: the caller's objects must outlive this one,
    // which reconcile() ensures by keeping it local.
    const RealWordTest& isRealWord_;
    const PartialAlternates& partialAlternates_;
    std::optional<std::int64_t> takeEndMs_;
    bool frameVoteWithoutCoverage_;
    std::map<std::string, std::string> canonicalMap_;
    std::vector<std::string> canonicalOrder_;
    std::set<std::size_t> swapped_;
    std::vector<Swap> swaps_;
    std::vector<std::string> refusals_;
};

void Reconciliation::process(const Window& window, double threshold) {
    // Holds indices into words_ for the words lying wholly inside the window; a word that
    // straddles an edge is left out. Below, p, q, left and right are positions in this list, while
    // f is an index into words_.
    std::vector<std::size_t> covered;
    for (std::size_t i = 0; i < words_.size(); ++i)
        if (window.startMs <= words_[i].startMs && words_[i].endMs <= window.endMs) covered.push_back(i);
    if (covered.empty()) return refuse("empty_region");

    // Pieces that normalise to nothing, such as a lone dash, are dropped so that they cannot stand
    // between two anchors and frame stays index-aligned with frameNorm.
    std::vector<std::string> frame;
    for (const auto& piece : TranscriptChunker::tokens(window.text))
        if (!normalizedWord(piece).empty()) frame.push_back(piece);
    // A word touching an edge where the window cuts into the take may be only partly heard, so it
    // is dropped. For a window of 2000 to 5000 ms, lengthS is 3.0 and a last segment ending at 2.9
    // s exceeds 2.85, which drops the last word. Requiring more than two words leaves at least one
    // after both drops.
    if (frame.size() > 2 && !window.segments.empty()) {
        const double firstStart = window.segments.front().startS;
        const double lastEnd = window.segments.back().endS;
        const double lengthS = static_cast<double>(window.endMs - window.startMs) / 1000.0;
        const bool dropFirst = firstStart < 0.15 && window.startMs > 0;
        const bool dropLast = (!takeEndMs_ || window.endMs < *takeEndMs_) && lastEnd > lengthS - 0.15;
        if (dropLast) frame.pop_back();
        if (dropFirst && !frame.empty()) frame.erase(frame.begin());
    }
    std::vector<std::string> frameNorm;
    for (const auto& piece : frame) frameNorm.push_back(normalizedWord(piece));
    std::vector<std::string> coveredNorm;
    for (auto i : covered) coveredNorm.push_back(normalizedWord(words_[i].text));

    // Words inside an occurrence of a multi-word canonical are protected.
    std::set<std::size_t> protectedWords;
    // Single-word canonicals are skipped here because apply() protects them through canonicalMap_.
    // An occurrence is found only when all its words are covered by this window.
    for (const auto& canonical : canonicalOrder_) {
        auto parts = normalizedPieces(canonical);
        if (parts.size() < 2 || parts.size() > coveredNorm.size()) continue;
        for (std::size_t s = 0; s + parts.size() <= coveredNorm.size(); ++s) {
            if (std::equal(parts.begin(), parts.end(), coveredNorm.begin() + static_cast<std::ptrdiff_t>(s)))
                for (std::size_t k = s; k < s + parts.size(); ++k) protectedWords.insert(covered[k]);
        }
    }

    std::vector<std::size_t> flagged;
    for (std::size_t p = 0; p < covered.size(); ++p)
        if (words_[covered[p]].confidence < threshold) flagged.push_back(p);
    if (flagged.empty()) return refuse("no_flag_in_region");

    std::vector<Candidate> candidates;
    std::map<long, long> slots; // frame position → word index; −1 marks a poisoned slot
    for (std::size_t p : flagged) {
        const std::size_t f = covered[p];
        const std::string& heard = words_[f].text;
        std::optional<std::size_t> left, right;
        // The test decrements q before the body runs, so p = 2 visits 1 then 0, and p = 0 visits
        // nothing instead of wrapping around.
        for (std::size_t q = p; q-- > 0;)
            if (words_[covered[q]].confidence >= anchorConfidence) {
                left = q;
                break;
            }
        for (std::size_t q = p + 1; q < covered.size(); ++q)
            if (words_[covered[q]].confidence >= anchorConfidence) {
                right = q;
                break;
            }

        std::vector<long> matches;
        // The first word of the take has no left neighbour, so the else branch anchors it by its
        // right neighbour alone; any other word needs both.
        if (f != 0) {
            if (!left || !right) {
                refuse("no_confident_anchor:" + heard);
                continue;
            }
            // A difference of 2 means the word stands alone between its anchors. Two doubtful
            // words in a row give 3, and then neither can be paired with a single frame word.
            if (*right - *left != 2) {
                refuse("anchor_gap:" + heard);
                continue;
            }
            for (std::size_t q = 0; frameNorm.size() >= 3 && q + 2 < frameNorm.size(); ++q)
                if (frameNorm[q] == coveredNorm[*left] && frameNorm[q + 2] == coveredNorm[*right])
                    matches.push_back(static_cast<long>(q));
        } else {
            // Only a window starting at 0 shows the take's beginning; its first frame word is also
            // exempt from the edge drop above.
            if (window.startMs != 0 || !right) {
                refuse("no_confident_anchor:" + heard);
                continue;
            }
            if (*right != 1) {
                refuse("anchor_gap:" + heard);
                continue;
            }
            // The match is stored as the left anchor's position, so -1 makes q + 1 point at frame
            // word 0.
            if (frameNorm.size() >= 2 && frameNorm[1] == coveredNorm[*right]) matches.push_back(-1);
        }
        if (matches.empty()) {
            refuse("ins_del_between_anchors:" + heard);
            continue;
        }
        if (matches.size() > 1) {
            refuse("ambiguous_anchor:" + heard);
            continue;
        }

        const long q = matches.front();
        // A frame slot may serve one word only. If the transcript has "to X the" and "to Y the"
        // but the frame has "to Z the" once, Z cannot be assigned, so both words are refused. The
        // slot is claimed even when the first word yields no candidate.
        auto slot = slots.find(q);
        if (slot == slots.end()) {
            slots[q] = static_cast<long>(f);
            const std::string& candidate = frame[static_cast<std::size_t>(q + 1)];
            if (frameNorm[static_cast<std::size_t>(q + 1)] == coveredNorm[p]) refuse("no_diff:" + heard);
            else if (cleanWordPattern().fullMatch(candidate))
                candidates.push_back({f, candidate.substr(0, candidate.size() - trailingPunctuation(candidate).size())});
            else refuse("rep_not_clean:" + candidate);
            continue;
        }
        refuse("bracket_reused:" + heard);
        const long g = slot->second;
        if (g >= 0) {
            const auto other = static_cast<std::size_t>(g);
            // Withdraws the earlier word's candidate; the -1 set below then makes a third claimant
            // record only its own refusal.
            std::erase_if(candidates, [&](const Candidate& c) { return c.word == other; });
            refuse("bracket_reused:" + words_[other].text);
            slot->second = -1;
        }
    }

    // Applied only after the loop, since a later flagged word can still withdraw an earlier
    // candidate.
    for (const auto& candidate : candidates) apply(candidate, protectedWords);
}

void Reconciliation::apply(const Candidate& candidate, const std::set<std::size_t>& protectedWords) {
    const std::size_t f = candidate.word;
    const std::string& r = candidate.replacement;
    // A copy, because the word's text is overwritten below while the old form is still needed for
    // the swap record.
    const std::string heard = words_[f].text;
    const std::string nH = normalizedWord(heard);
    const std::string nR = normalizedWord(r);

    // The tests run from here in a fixed order and the first failure is the only reason recorded.
    // A rewritten word keeps its low confidence, so an overlapping window can flag it again; this
    // test stops a second rewrite.
    if (swapped_.count(f)) return refuse("overlap:" + heard);
    if (canonicalMap_.count(nH) || protectedWords.count(f)) return refuse("protects_canonical:" + heard);
    const auto canonical = canonicalMap_.find(nR);
    std::string kind;
    // A dictionary term skips the real-word test, but still needs the partial evidence below.
    if (canonical != canonicalMap_.end()) kind = "dictionary";
    else if (isRealWord_(nR)) kind = "word";
    else return refuse("not_real_word:" + r);

    // The lookup needs the exact start time; a word without an entry there is refused.
    auto alternates = partialAlternates_.find(words_[f].startMs);
    if (alternates == partialAlternates_.end() || !alternates->second.count(nR))
        return refuse("no_partial_evidence:" + heard);

    const std::string punctuation = trailingPunctuation(heard);
    const auto first = Text::firstCodePoint(heard);
    const bool capitalised = first && Text::isLetter(*first) && Text::isUppercase(*first);
    // Heard "Their," with replacement "there" becomes "There" here and "There," once the
    // punctuation returns. A canonical keeps its dictionary spelling instead.
    const std::string shaped = capitalised && canonical == canonicalMap_.end() ? Text::capitalizedFirst(r) : r;

    if (framePairs().count(nH + ">" + nR)) return applyFrame(f, heard, shaped);
    // The limit itself passes: "form" to "from" is 2 edits over 4 letters, 0.5, and is accepted.
    if (normalizedDistance(heard, r) > maxNormalizedDistance) return refuse("npd:" + heard + "->" + r);

    words_[f].text = (canonical != canonicalMap_.end() ? canonical->second : shaped) + punctuation;
    swapped_.insert(f);
    swaps_.push_back({heard, words_[f].text, words_[f].confidence, kind, f});
}

// Turns a statement into a question: "It's it raining." becomes "Is it raining?". The word must
// open its sentence, and the sentence end is sought through the whole take, not just the window.
void Reconciliation::applyFrame(std::size_t f, const std::string& heard, const std::string& replacement) {
    if (!frameVoteWithoutCoverage_) return refuse("frame_class_disabled:" + heard);
    if (f > 0 && !endsSentence(words_[f - 1].text)) return refuse("frame_not_sentence_start:" + heard);
    std::optional<std::size_t> end;
    for (std::size_t e = f; e < words_.size(); ++e)
        if (endsSentence(words_[e].text)) {
            end = e;
            break;
        }
    if (!end) return refuse("frame_no_sentence_end:" + heard);
    if (Text::endsWith(words_[*end].text, "!")) return refuse("frame_exclamation:" + heard);

    // Written before the closing mark is changed, because both may be the same word; the reverse
    // order would bring the full stop back.
    words_[f].text = replacement + trailingPunctuation(heard);
    std::string& closing = words_[*end].text;
    if (Text::endsWith(closing, ".")) closing.back() = '?';
    swapped_.insert(f);
    // The closing word counts as swapped too, so later windows leave it alone, though only the
    // opening word gets a swap record.
    swapped_.insert(*end);
    swaps_.push_back({heard, replacement, words_[f].confidence, "frame", f});
}

} // namespace

Result reconcile(std::vector<Word> words, const std::vector<Window>& windows, double threshold,
                 const std::vector<std::string>& canonicals, const RealWordTest& isRealWord, bool oracleAvailable,
                 const PartialAlternates& partialAlternates, std::optional<std::int64_t> takeEndMs,
                 bool frameVoteWithoutCoverage) {
    if (!oracleAvailable) return {joinTexts(words), {}, {"oracle_unavailable"}};
    Reconciliation reconciliation(std::move(words), canonicals, isRealWord, partialAlternates, takeEndMs,
                                  frameVoteWithoutCoverage);
    // Windows share one word list, so a later window compares its anchors with text already
    // rewritten by earlier ones.
    for (const auto& window : windows) reconciliation.process(window, threshold);
    return reconciliation.finish();
}

} // namespace scrivet::ConfidenceReconciler
