/*
 * Maps vocabulary states to their stored text and back, and derives the case-insensitive keys and
 * register names of the dashboard values.
 */
#include "ScrivetCore/AccountData/DashboardValues.hpp"

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

std::string_view toRaw(VocabStatus value) {
    switch (value) {
    case VocabStatus::committed: return "committed";
    case VocabStatus::adopted: return "adopted";
    case VocabStatus::retired: return "retired";
    case VocabStatus::dismissed: return "dismissed";
    }
    // Reached only by a value outside the enumerators.
    return "committed";
}

// Searches through toRaw, so both directions share one spelling. The match is exact: "Adopted"
// gives nothing. A new state must join this list too.
template <> std::optional<VocabStatus> fromRaw<VocabStatus>(std::string_view raw) {
    for (auto value : {VocabStatus::committed, VocabStatus::adopted, VocabStatus::retired, VocabStatus::dismissed})
        if (toRaw(value) == raw) return value;
    return std::nullopt;
}

// Kind "cut" with the word "Basically" gives "cut:basically", distinct from "word:basically".
std::string VocabItem::identity() const { return kind + ":" + Text::lowercased(word); }

std::string ReviewItem::identity() const { return Text::lowercased(word); }

std::optional<std::string> InsightCluster::registerFor(std::int64_t index) const {
    // With levels {"Elevated", "casual"}, index 0 gives "elevated", while 1 (another register) and
    // 2 (past the end) give nothing.
    if (index < 0 || static_cast<std::uint64_t>(index) >= levels.size()) return std::nullopt;
    auto level = Text::lowercased(levels[static_cast<std::size_t>(index)]);
    if (level == "elevated" || level == "everyday") return level;
    return std::nullopt;
}

} // namespace scrivet
