#pragma once
// Removes from one recognition result what the recognizer invented instead of heard: stock
// subtitle phrases, fillers over silence, segments it itself judged speechless, and segments that
// merely repeat the bias prompt.

#include "ScrivetCore/Model/Transcription.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace scrivet::HallucinationFilter {

struct FilterOutcome {
    std::optional<std::string> text;          // absent when the whole result is a hallucination
    std::vector<std::string> echoedPromptTerms; // as spelled in the caller's prompt terms, each once
    // Texts and terms compare by canonical equivalence.
    bool operator==(const FilterOutcome& other) const;
};

FilterOutcome filtered(std::string_view raw, const std::vector<TranscriptSegment>& segments,
                       const std::vector<std::string>& promptTerms,
                       std::optional<double> audioDuration = std::nullopt,
                       const std::optional<std::string>& anchoredTerm = std::nullopt);
// The same without prompt terms, audio duration or anchored term.
std::optional<std::string> filtered(std::string_view raw, const std::vector<TranscriptSegment>& segments);
bool isHallucination(std::string_view raw, const std::vector<TranscriptSegment>& segments);

// Lower-cased; every scalar other than a letter, mark, number or U+0020 becomes a blank; blanks collapsed.
std::string normalize(std::string_view text);
// The normalized text is made of canned phrases and outro fillers only (at least one phrase).
bool isCannedOutroRemix(std::string_view normalized);

const std::unordered_set<std::string>& cannedArtifacts();
// cannedArtifacts, longest first.
const std::vector<std::string>& cannedArtifactsByLength();
const std::unordered_set<std::string>& outroFillers();
const std::unordered_set<std::string>& suspectWords();

bool isSegmentHallucination(const TranscriptSegment& segment);
// Words, terms and segment texts are matched by canonical equivalence: the words of
// echoAllowedWords are normalized and in NFC.
bool isCarrierComposition(const TranscriptSegment& segment, const std::unordered_set<std::string>& allowedWords);
bool containsNormalizedTerm(std::string_view segmentText, std::string_view term);
std::unordered_set<std::string> echoAllowedWords(const std::vector<std::string>& promptTerms);

} // namespace scrivet::HallucinationFilter
