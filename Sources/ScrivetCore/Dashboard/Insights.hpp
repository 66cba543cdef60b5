#pragma once
// The derivations the vocabulary page shows over the coaching records: review cards grouped by the
// weak word they replace, the building and adopted lists with the adoption rate, the week key of
// the streak, and the fixed texts of the "How this works" guide.

#include "ScrivetCore/AccountData/DashboardValues.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// The review items that replace the same weak word, shown as one card.
struct ReviewGroup {
    std::vector<ReviewItem> items;
    bool operator==(const ReviewGroup&) const = default;

    // One group per weak word (trimmed, lower-cased), in the order the words first appear; an item
    // without one gets a group of its own.
    static std::vector<ReviewGroup> grouped(const std::vector<ReviewItem>& items);

    // The lower-cased words joined with "+".
    std::string identity() const;
    // The first item with a cloze prompt, else the first item; throws std::out_of_range when empty.
    const ReviewItem& primary() const;
    std::vector<std::string> words() const;
    // The first non-blank `replaces`, as stored.
    std::optional<std::string> replaces() const;
};

struct InsightsSummary {
    std::vector<VocabItem> building; // committed, newest commit first
    std::vector<VocabItem> adopted;  // adopted, newest adoption first, undated last
    std::int64_t committedCount = 0;
    std::int64_t adoptedCount = 0;
    double adoptionRate = 0; // adopted share of both lists, two decimals
    bool operator==(const InsightsSummary&) const = default;

    static InsightsSummary derive(const std::vector<VocabItem>& items);
};

// The week key a streak must reach: the Monday (UTC, ISO weeks) of the week before the one holding
// `now`, as "yyyy-MM-dd" with the calendar year. Independent of the machine's time zone.
std::string weekFloor(Date now);

struct InsightsGuideStep {
    std::string_view title;
    std::string_view detail;
    bool operator==(const InsightsGuideStep&) const = default;
};

namespace InsightsGuide {
inline constexpr std::string_view title = "How this works";
inline constexpr std::string_view intro =
    "Velmora notices the vague words you lean on when you dictate and suggests sharper, more precise ones that fit "
    "your own sentences.";
inline constexpr std::array<InsightsGuideStep, 3> steps{{
    {"Pick a sharper word",
     "Each suggestion offers a more precise word for one you overuse \u2014 pick the one that fits, and it joins your "
     "list."},
    {"Practice it", "Velmora brings your new words back over time, in your own sentences, so they stick."},
    {"Make it yours",
     "When you start using a word naturally in your dictation, it moves to \u201CAdopted.\u201D"},
}};
} // namespace InsightsGuide

} // namespace scrivet
