#pragma once
// The vocabulary page's cards without Qt: a word emphasised inside a sentence (`insightEmphasized`),
// the before-and-after inset of an example (`BeforeAfterExample`), the review card of a group of due
// reviews (`ReviewCardView`: its cloze or legacy form, labels and stage note) and the suggestion
// cluster's card (`ClusterCardView`: its texts, picks of at most two, the examples rewritten with
// them and its commit label).
//
// Thread safety: values and pure functions; the page uses them on the main thread.

#include "ScrivetCore/AccountData/DashboardValues.hpp"
#include "ScrivetCore/Dashboard/InsightRewrite.hpp"
#include "ScrivetCore/Dashboard/Insights.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivet {

// A sentence with runs to draw emphasised (semibold in the strongest ink), struck through or not.
struct EmphasizedText {
    struct Run {
        std::size_t begin = 0; // byte offsets into `text`
        std::size_t end = 0;
        bool operator==(const Run&) const = default;
    };
    std::string text;
    std::vector<Run> runs;
    bool strikethrough = false;
    bool operator==(const EmphasizedText&) const = default;
};

// `text` with every whole-word occurrence of `word` emphasised, ignoring case: the characters on
// either side must be no letter and no number of any script. Occurrences never overlap; an empty word
// emphasises nothing.
EmphasizedText insightEmphasized(std::string_view text, std::string_view word, bool strikethrough);

// One example sentence as the user said it and as it would read with an option.
struct BeforeAfterExample {
    InsightExample example;
    std::string weak;
    std::string option;
    bool anchored = false;

    struct Line {
        std::string_view tag;
        EmphasizedText text;
        bool operator==(const Line&) const = default;
    };
    // "You said": the sentence with the span (else the weak word) struck through.
    Line before() const;
    // "Could be" or "Without it": the sentence rewritten.
    Line after() const;
};

// A group of due reviews of one weak word, recalled from its cloze sentence or, without one, from
// its words alone.
struct ReviewCardView {
    ReviewGroup group;
    bool revealed = false;

    std::optional<std::string> cloze() const { return clozePrompt(group.primary()); }
    bool hasCloze() const { return cloze().has_value(); }
    std::string promptLabel() const;
    // The cloze form's label over its inset (shown in capitals by the label style).
    std::string clozeLabel() const { return revealed ? "In your own words" : promptLabel(); }
    EmphasizedText promptInset() const;
    // The answer line: its lead (a caption, or the label "Your word" when `leadIsLabel`), the words
    // and whether "· either works" follows.
    struct Answer {
        std::string lead;
        bool leadIsLabel = false;
        std::string words;
        bool eitherWorks = false;
        bool operator==(const Answer&) const = default;
    };
    Answer answer() const;
    // The legacy form: "Reach for “…”" and its "instead of" line, when the group replaces a word.
    std::string legacyTitle() const;
    std::optional<std::string> legacyInsteadOf() const;
    // "Done" shows without a cloze and once revealed; "Show my word" otherwise.
    bool showsDone() const { return !hasCloze() || revealed; }
    // The note beside "Done", only in the cloze form.
    std::optional<std::string> stageNote() const;
};

// One suggestion cluster with the user's picks, in the order picked.
struct ClusterCardView {
    InsightCluster cluster;
    bool busy = false;
    std::vector<std::string> selected;

    // A card as the page makes it: the first suggestion picked.
    static ClusterCardView initial(InsightCluster cluster, bool busy);

    bool anchored() const { return cluster.isExampleAnchored(); }
    bool multiple() const { return cluster.suggested.size() >= 2; }
    std::string title() const;
    std::string occurrenceLabel() const;
    std::string_view optionsLabel() const { return multiple() ? "Pick up to 2" : "Stronger option"; }
    bool isSelected(std::string_view option) const;
    // The register badge of an option on an anchored card: "elevated" or "everyday"; none otherwise.
    std::optional<std::string> registerBadge(std::string_view option) const;

    // Picks or unpicks: one pick on a single-option card, a third pick replaces the oldest.
    void toggle(const std::string& option);
    std::vector<InsightExample> shownExamples() const;
    std::string optionForExample(std::size_t index) const;
    // The shown examples with their options, only those the option changes.
    std::vector<std::pair<InsightExample, std::string>> changedExamples() const;
    std::string_view examplesLabel() const { return anchored() ? "In this sentence" : "Where you used it"; }
    std::string commitLabel() const;
    bool canCommit() const { return !busy && !selected.empty(); }
    std::vector<BeforeAfterExample> beforeAfterExamples() const;

private:
    std::optional<std::size_t> indexOfOption(std::string_view option) const;
};

} // namespace scrivet
