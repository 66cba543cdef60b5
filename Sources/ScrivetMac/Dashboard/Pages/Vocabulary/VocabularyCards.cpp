/*
 * Turns vocabulary data into the texts and emphasis runs the cards draw. insightEmphasized
 * supplies the runs for both the before-and-after lines and the review prompt. On a cluster card
 * the picks in `selected` lead through shownExamples and optionForExample, which must agree on the
 * order of the sentences, to changedExamples and from there to beforeAfterExamples. Apart from
 * toggle, which changes the picks, the card methods store nothing and compute their result at each
 * call.
 */
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyCards.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

namespace {

// A letter or a number of any script (marks count with the letters they sit on).
bool joinsWord(std::optional<char32_t> neighbour) { return neighbour && Text::isAlphanumeric(*neighbour); }

std::string curlyQuoted(std::string_view text) { return "\u201C" + std::string(text) + "\u201D"; }

// The group's weak word when it has a non-empty one.
std::optional<std::string> replacedWord(const ReviewGroup& group) {
    auto replaces = group.replaces();
    // An empty weak word counts as none, so no label ends up quoting nothing.
    if (replaces && replaces->empty()) return std::nullopt;
    return replaces;
}

} // namespace

EmphasizedText insightEmphasized(std::string_view text, std::string_view word, bool strikethrough) {
    EmphasizedText out{std::string(text), {}, strikethrough};
    const auto needle = Text::lowercased(word);
    // An empty needle is found at `from` without moving it on, so the loop below would never end.
    if (needle.empty()) return out;
    // Lower-casing may change a character's length in bytes, never the count of characters: matches
    // found in the lower-cased text are carried over by character positions.
    const auto haystack = Text::lowercased(text);
    const std::string_view hay(haystack);
    std::size_t from = 0;
    std::size_t charactersBefore = 0; // characters of hay before `counted`
    std::size_t counted = 0;
    for (auto at = hay.find(needle, from); at != std::string_view::npos; at = hay.find(needle, from)) {
        const std::size_t end = at + needle.size();
        // Moved on before the word check, so a rejected match is stepped over too: in "bigbig"
        // both finds of "big" touch a letter and neither gives a run.
        from = end;
        if (joinsWord(Text::lastCodePoint(hay.substr(0, at))) || joinsWord(Text::firstCodePoint(hay.substr(end)))) continue;
        // Counts only from the last accepted match on. With the text "Ⱥ big" and the word "big",
        // lower-casing makes the first letter three bytes instead of two: the match is at byte 4
        // of `hay`, two characters in, which is byte 3 of the text, and the run is 3 to 6.
        charactersBefore += Text::graphemeCount(hay.substr(counted, at - counted));
        counted = at;
        const std::size_t length = Text::graphemeCount(hay.substr(at, needle.size()));
        const std::size_t begin = Text::graphemeOffset(out.text, charactersBefore);
        out.runs.push_back({begin, begin + Text::graphemeOffset(std::string_view(out.text).substr(begin), length)});
    }
    return out;
}

// --- Before and after -------------------------------------------------------------------------------

BeforeAfterExample::Line BeforeAfterExample::before() const {
    // A span given by the example wins over the cluster's weak word, since it holds the wording to
    // strike in this sentence.
    return {"You said", insightEmphasized(example.before, example.span ? *example.span : weak, true)};
}

BeforeAfterExample::Line BeforeAfterExample::after() const {
    if (anchored) {
        // The server's rewrite of this one sentence stands as written.
        const bool ownRewrite = example.after && !example.after->empty();
        return {"Could be", insightEmphasized(ownRewrite ? *example.after : insightRewrite(example, weak, option), "", false)};
    }
    const bool removal = isRemovalOption(option);
    // A removal leaves no new word to emphasise, and a server rewrite without a span is shown
    // plain. Otherwise the option is emphasised wherever it stands as a whole word, also where the
    // sentence already had it.
    const bool serverRewrite = !example.span && example.after && !example.after->empty();
    return {removal ? "Without it" : "Could be",
            insightEmphasized(insightRewrite(example, weak, option), removal || serverRewrite ? "" : option, false)};
}

// --- Review card ------------------------------------------------------------------------------------

std::string ReviewCardView::promptLabel() const {
    if (const auto replaces = replacedWord(group)) return "You said " + curlyQuoted(*replaces) + " \u2014 what\u2019s your sharper word?";
    return "What\u2019s the sharper word you committed to?";
}

EmphasizedText ReviewCardView::promptInset() const {
    // Without a cloze the example sentence is shown plain. With one, the blank is emphasised until
    // the reveal, then the word takes its place and its emphasis.
    const auto prompt = cloze();
    if (!prompt) return {group.primary().exampleSentence, {}, false};
    if (!revealed) return insightEmphasized(*prompt, clozeBlankToken, false);
    const auto& word = group.primary().word;
    return insightEmphasized(Text::replacingAll(*prompt, clozeBlankToken, word), word, false);
}

ReviewCardView::Answer ReviewCardView::answer() const {
    const auto replaces = replacedWord(group);
    const auto words = group.words();
    // For "important" with the words "crucial" and "vital" the lead is “important” →, the words
    // read crucial · vital, and eitherWorks is true.
    return {
        .lead = replaces ? curlyQuoted(*replaces) + " \u2192" : "Your word",
        .leadIsLabel = !replaces,
        .words = Text::join(words, " \u00B7 "),
        .eitherWorks = words.size() >= 2,
    };
}

// The separator closes one quotation and opens the next, while curlyQuoted adds the outer pair:
// two words give Reach for “crucial” or “vital”.
std::string ReviewCardView::legacyTitle() const { return "Reach for " + curlyQuoted(Text::join(group.words(), "\u201D or \u201C")); }

std::optional<std::string> ReviewCardView::legacyInsteadOf() const {
    if (const auto replaces = replacedWord(group)) return "instead of " + curlyQuoted(*replaces);
    return std::nullopt;
}

std::optional<std::string> ReviewCardView::stageNote() const {
    if (!hasCloze() || !revealed) return std::nullopt;
    // The stage of the primary item speaks for the whole group; any value other than 0, 1 or 2
    // reads as the last review.
    switch (group.primary().reviewStage) {
    case 0: return "Next review in 5 days";
    case 1: return "Next review in 12 days";
    case 2: return "Next review in 30 days";
    default: return "That was the last review \u2014 this word is yours";
    }
}

// --- Cluster card -----------------------------------------------------------------------------------

ClusterCardView ClusterCardView::initial(InsightCluster cluster, bool busy) {
    ClusterCardView card{std::move(cluster), busy, {}};
    // `cluster` has been moved from by now, so the suggestion is read from the card. A cluster
    // without suggestions starts with no pick.
    if (!card.cluster.suggested.empty()) card.selected.push_back(card.cluster.suggested.front());
    return card;
}

std::string ClusterCardView::title() const {
    return anchored() ? "A sharper word for this sentence" : "You often say " + curlyQuoted(cluster.weak);
}

std::string ClusterCardView::occurrenceLabel() const {
    if (anchored()) return "Just this use of " + curlyQuoted(cluster.weak) + " \u2014 not everywhere you say it";
    // Only a count of exactly one takes the singular; zero reads "0 times".
    if (cluster.occurrences == 1) return "Appears once in your recent dictation";
    return "Appears " + std::to_string(cluster.occurrences) + " times in your recent dictation";
}

// The position ties an option to its register and, on an anchored card, to its sentence. If an
// option is listed twice, the first position counts.
std::optional<std::size_t> ClusterCardView::indexOfOption(std::string_view option) const {
    const auto found = std::find(cluster.suggested.begin(), cluster.suggested.end(), option);
    if (found == cluster.suggested.end()) return std::nullopt;
    return static_cast<std::size_t>(found - cluster.suggested.begin());
}

bool ClusterCardView::isSelected(std::string_view option) const {
    return std::find(selected.begin(), selected.end(), option) != selected.end();
}

std::optional<std::string> ClusterCardView::registerBadge(std::string_view option) const {
    if (!anchored()) return std::nullopt;
    const auto index = indexOfOption(option);
    if (!index) return std::nullopt;
    const auto level = cluster.registerFor(static_cast<std::int64_t>(*index));
    if (!level) return std::nullopt;
    // Any level other than "elevated" is shown as "everyday"; an option without a level gets no
    // badge.
    return *level == "elevated" ? "elevated" : "everyday";
}

void ClusterCardView::toggle(const std::string& option) {
    if (busy) return; // the rows are disabled while the section saves
    // Unpicking comes first, so it works on a single-option card too and may leave no pick, which
    // canCommit refuses.
    if (const auto found = std::find(selected.begin(), selected.end(), option); found != selected.end()) {
        selected.erase(found);
        return;
    }
    if (!multiple()) {
        selected = {option};
        return;
    }
    // The front is the oldest pick: with A and B picked, picking C leaves B and C.
    if (selected.size() >= 2) selected.erase(selected.begin());
    selected.push_back(option);
}

std::vector<InsightExample> ClusterCardView::shownExamples() const {
    const auto& examples = cluster.examples;
    if (anchored()) {
        // Each pick shows the sentence at its option's position.
        std::vector<InsightExample> out;
        // The sentences follow the order of picking: with suggestions A, B and picks B, A the
        // second example comes first. A pick without an example is skipped, and optionForExample
        // must skip the same ones.
        for (const auto& pick : selected)
            if (const auto index = indexOfOption(pick); index && *index < examples.size()) out.push_back(examples[*index]);
        return out;
    }
    // With no pick or one, up to three sentences show; with two picks, one for each. Five examples
    // thus give three sentences for one pick and two for two.
    const std::size_t count = std::min(examples.size(), selected.size() < 2 ? std::size_t(3) : selected.size());
    return {examples.begin(), examples.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::string ClusterCardView::optionForExample(std::size_t index) const {
    const std::string first = cluster.suggested.empty() ? std::string() : cluster.suggested.front();
    if (selected.empty()) return first;
    if (anchored()) {
        // The pick whose sentence stands at `index`: a pick without a sentence shows none, so the
        // sentences of later picks keep their own option.
        std::size_t shown = 0;
        // Retraces the loop of shownExamples. With suggestions A, B, a single example and picks B,
        // A, B is skipped because it has no sentence, so index 0 returns A.
        for (const auto& pick : selected) {
            const auto at = indexOfOption(pick);
            if (!at || *at >= cluster.examples.size()) continue;
            if (shown++ == index) return pick;
        }
        return first;
    }
    // Sentences beyond the picks take the last one, so a single pick is tried in all three
    // sentences.
    return index < selected.size() ? selected[index] : selected.back();
}

std::vector<std::pair<InsightExample, std::string>> ClusterCardView::changedExamples() const {
    std::vector<std::pair<InsightExample, std::string>> out;
    const auto shown = shownExamples();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // `i` counts the shown sentences before filtering; counting the kept ones instead would
        // pair later sentences with the wrong option once one is dropped.
        auto option = optionForExample(i);
        if (insightRewrite(shown[i], cluster.weak, option) != shown[i].before) out.emplace_back(shown[i], std::move(option));
    }
    return out;
}

std::vector<BeforeAfterExample> ClusterCardView::beforeAfterExamples() const {
    std::vector<BeforeAfterExample> out;
    // The list is a temporary that lives until the loop ends, so its sentences and options can be
    // moved out.
    for (auto& [example, option] : changedExamples()) out.push_back({std::move(example), cluster.weak, std::move(option), anchored()});
    return out;
}

std::string ClusterCardView::commitLabel() const {
    if (selected.empty()) return "Pick an option";
    std::vector<std::string> picks;
    for (const auto& pick : selected) picks.push_back(curlyQuoted(pick));
    return "Commit \u2014 use " + Text::join(picks, " and ");
}

} // namespace scrivet
