/*
 * Turns lists of review and vocabulary items into values ready to show, holding copies so that
 * they outlive the input. Review items are first gathered into groups, and each group then answers
 * for its card, using clozePrompt to find an item whose sentence can be blanked. Vocabulary items
 * are split by status and sorted, and the counts and rate are taken from the two finished lists.
 * The week key depends on the given time alone.
 */
#include "ScrivetCore/Dashboard/Insights.hpp"

#include "ScrivetCore/Dashboard/InsightRewrite.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>

namespace scrivet {

std::vector<ReviewGroup> ReviewGroup::grouped(const std::vector<ReviewItem>& items) {
    std::vector<ReviewGroup> groups;
    std::unordered_map<std::string, std::size_t> indexOfKey;
    for (std::size_t position = 0; position < items.size(); ++position) {
        const auto& item = items[position];
        const auto weak = Text::lowercased(Text::trimmed(item.replaces.value_or("")));
        // The prefixes keep the two kinds of key apart, so a weak word spelled "solo:3" can't join
        // the group of the item at position 3. The position makes each solo key unique.
        auto key = weak.empty() ? "solo:" + std::to_string(position) : "weak:" + weak;
        // A new key stores the index of the group appended next, while a known key keeps its old
        // index. Items replacing "Nice", nothing and " nice " thus give two groups: the first and
        // third items, then the second.
        auto [it, added] = indexOfKey.try_emplace(std::move(key), groups.size());
        if (added) groups.emplace_back();
        groups[it->second].items.push_back(item);
    }
    return groups;
}

std::string ReviewGroup::identity() const {
    std::vector<std::string> ids;
    ids.reserve(items.size());
    for (const auto& item : items) ids.push_back(item.identity());
    return Text::join(ids, "+");
}

const ReviewItem& ReviewGroup::primary() const {
    if (items.empty()) throw std::out_of_range("a review group without items has no primary item");
    // The reference returned points into this group's items, so it must not be used after the
    // group is changed or destroyed.
    for (const auto& item : items)
        if (clozePrompt(item)) return item;
    return items.front();
}

std::vector<std::string> ReviewGroup::words() const {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(item.word);
    return out;
}

std::optional<std::string> ReviewGroup::replaces() const {
    for (const auto& item : items)
        if (item.replaces && !Text::isBlank(*item.replaces)) return item.replaces;
    return std::nullopt;
}

InsightsSummary InsightsSummary::derive(const std::vector<VocabItem>& items) {
    // Each item sorted with its identity computed once.
    struct Keyed {
        // A view into the item's own string, valid here because `items` outlives the sorting.
        std::string_view date;
        std::string id;
        const VocabItem* item;
    };
    auto sortedBy = [&](VocabStatus status, auto date) {
        std::vector<Keyed> keyed;
        for (const auto& item : items)
            if (item.status == status) keyed.push_back({date(item), item.identity(), &item});
        // Dates are compared as text, so newest first holds only for strings that sort in time
        // order. Equal dates fall back to the identity, and items equal in both keep their input
        // order.
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.date != b.date) return a.date > b.date;
            return a.id < b.id;
        });
        std::vector<VocabItem> out;
        out.reserve(keyed.size());
        for (const auto& k : keyed) out.push_back(*k.item);
        return out;
    };
    InsightsSummary summary;
    summary.building = sortedBy(VocabStatus::committed, [](const VocabItem& i) { return std::string_view(i.committedAt); });
    // A missing date becomes an empty view, which is less than any other text and so sorts last.
    summary.adopted = sortedBy(VocabStatus::adopted, [](const VocabItem& i) {
        return i.adoptedAt ? std::string_view(*i.adoptedAt) : std::string_view();
    });
    summary.committedCount = static_cast<std::int64_t>(summary.building.size());
    summary.adoptedCount = static_cast<std::int64_t>(summary.adopted.size());
    const auto total = summary.committedCount + summary.adoptedCount;
    // With both lists empty the rate stays 0 and no division by zero happens. One adopted item out
    // of three gives 33.3, rounded to 33, hence 0.33.
    if (total > 0)
        summary.adoptionRate =
            std::round(static_cast<double>(summary.adoptedCount) / static_cast<double>(total) * 100.0) / 100.0;
    return summary;
}

std::string weekFloor(Date now) {
    using namespace std::chrono;
    // Flooring gives the UTC day. The weekday difference below runs from 0 for Monday to 6 for
    // Sunday, so a Wednesday goes back 2 + 7 = 9 days and a Sunday 6 + 7 = 13.
    const sys_days day = floor<days>(now);
    // Monday of the week holding `now`, then the Monday before it.
    const sys_days monday = day - (weekday(day) - Monday) - days(7);
    // The year is read after stepping back, so early January can give a date in the previous year.
    const year_month_day date(monday);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    return text;
}

} // namespace scrivet
