#pragma once
// The dashboard's coaching values that the backend computes and the sync engine stores: insight
// clusters and tighten rewrites, committed vocabulary with its progress and reviews, and proposed
// dictionary fixes.

#include "ScrivetCore/Support/RawValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

struct InsightExample {
    std::string before;
    std::optional<std::string> span; // occurs in `before`, ignoring case
    std::optional<std::string> after;
    bool operator==(const InsightExample&) const = default;
};

struct InsightCluster {
    std::string id;
    std::string weak;
    std::vector<std::string> suggested;
    std::vector<std::string> levels;
    std::string rationale;
    std::int64_t occurrences = 0;
    std::vector<InsightExample> examples;
    std::string clusterKind;
    bool removable = false;
    std::optional<std::string> claimScope;
    bool operator==(const InsightCluster&) const = default;

    // The suggestion fits the example sentence only ("example_only", exact).
    bool isExampleAnchored() const { return claimScope == "example_only"; }
    // The register of option `index`, lower-cased: "elevated" or "everyday", else nothing.
    std::optional<std::string> registerFor(std::int64_t index) const;
};

struct TightenItem {
    std::string id;
    std::string before;
    std::string after;
    bool operator==(const TightenItem&) const = default;
};

struct InsightSet {
    std::vector<InsightCluster> clusters;
    std::optional<std::string> generatedAt; // absent while the server has not computed insights
    std::optional<std::string> sourceThrough;
    std::vector<TightenItem> tighten;
    bool operator==(const InsightSet&) const = default;

    static InsightSet empty() { return {}; }
};

enum class VocabStatus { committed, adopted, retired, dismissed };
std::string_view toRaw(VocabStatus value);
template <> std::optional<VocabStatus> fromRaw<VocabStatus>(std::string_view raw);

struct VocabItem {
    std::string word;
    std::optional<std::string> replaces;
    VocabStatus status = VocabStatus::committed;
    std::string kind = "word"; // "word", or "cut" for a filler the user cut
    std::string committedAt;
    std::optional<std::string> adoptedAt;
    std::optional<std::string> lastSeenAt;
    bool operator==(const VocabItem&) const = default;

    // The kind, a colon and the lower-cased word.
    std::string identity() const;
    bool isCut() const { return kind == "cut"; }
};

struct VocabProgress {
    std::int64_t points = 0;
    std::int64_t streakWeeks = 0;
    std::int64_t bestStreak = 0;
    std::optional<std::string> lastActionWeek;
    bool operator==(const VocabProgress&) const = default;

    static VocabProgress empty() { return {}; }

    // The streak while the last commit's week key is not before `weekFloor` (text order), else 0.
    std::int64_t effectiveStreak(std::string_view weekFloor) const {
        return lastActionWeek && std::string_view(*lastActionWeek) >= weekFloor ? streakWeeks : 0;
    }

    // The answer of a vocabulary commit.
    struct Reward;
};

struct VocabProgress::Reward {
    VocabProgress progress;
    std::int64_t awarded = 0;
    bool variety = false;
    bool operator==(const Reward&) const = default;
};

struct ReviewItem {
    std::string word;
    std::optional<std::string> replaces;
    std::string exampleSentence;
    std::optional<std::string> exampleSpan;
    std::int64_t reviewStage = 0;
    std::optional<std::string> nextReviewAt;
    bool operator==(const ReviewItem&) const = default;

    // The lower-cased word.
    std::string identity() const;
};

struct DictionaryFixSuggestion {
    struct Spelling {
        std::string fixed;
        bool operator==(const Spelling&) const = default;
    };
    struct Duplicate {
        std::string of;
        bool operator==(const Duplicate&) const = default;
    };
    struct Everyday {
        bool operator==(const Everyday&) const = default;
    };
    using Kind = std::variant<Spelling, Duplicate, Everyday>;

    std::string id;
    std::string canonical;
    Kind kind;
    bool operator==(const DictionaryFixSuggestion&) const = default;
};

enum class DictionaryFixAnswer { fix, keep, delete_ };

// The account a fix-suggestion list belongs to: the user and the session generation (upper-case UUID
// text); compared field by field.
struct DictionaryFixOwner {
    std::string userID;
    std::string generation;
    bool operator==(const DictionaryFixOwner&) const = default;
};

} // namespace scrivet
