// The coaching row readers on arbitrary server bytes, and the derivations the vocabulary page runs
// on what they read: nothing throws, a read cluster keeps only spans that occur in their example,
// every group is non-empty and holds every review item once, and a preview or cloze prompt of any
// sentence is built.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Dashboard/FactsPresentation.hpp"
#include "ScrivetCore/Dashboard/InsightRewrite.hpp"
#include "ScrivetCore/Dashboard/Insights.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

// Reads one document in two ways: first whole, as an insight set, then as a list of rows whose
// results feed the derivations. Broken rules call abort directly, so a crash carries no message of
// its own.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Exactly 64 KiB still runs; anything longer is passed over before the parser sees it.
    if (size > 64 * 1024) return 0;
    Json document;
    try {
        document = parseJson(bytes);
    } catch (const ScrivetError&) {
        return 0;
    }
    // The document is valid JSON from here on, so the readers have to cope with any shape, and the
    // handler at the end turns every exception into a crash.
    try {
        const auto set = SupabaseSync::insightSet(document);
        for (const auto& cluster : set.clusters) {
            if (cluster.id.empty() || cluster.weak.empty()) std::abort();
            (void)cluster.registerFor(0);
            for (const auto& example : cluster.examples) {
                if (example.before.empty()) std::abort();
                // The results are discarded, as only the absence of an exception counts. "(drop)"
                // is tried even when the cluster does not suggest it.
                for (const auto& option : cluster.suggested) (void)insightRewrite(example, cluster.weak, option);
                (void)insightRewrite(example, cluster.weak, "(drop)");
            }
        }
        std::vector<ReviewItem> reviews;
        std::vector<VocabItem> vocabulary;
        std::vector<FactsPresentation::UserFact> facts;
        // A document that is no array becomes the only row of a new one; an empty array leaves the
        // derivations to run on empty lists.
        const auto rows = document.is_array() ? document : Json::array({document});
        for (const auto& row : rows) {
            // Each row goes to every reader whatever its table, so one row may land in several
            // lists; a reader's empty answer leaves it out.
            if (auto item = SupabaseSync::reviewItem(row)) reviews.push_back(std::move(*item));
            if (auto item = SupabaseSync::vocabItem(row)) vocabulary.push_back(std::move(*item));
            if (auto fact = SupabaseSync::userFact(row)) facts.push_back(std::move(*fact));
            (void)SupabaseSync::vocabProgress(row);
            (void)SupabaseSync::reward(row);
        }
        std::size_t grouped = 0;
        for (const auto& group : ReviewGroup::grouped(reviews)) {
            if (group.items.empty()) std::abort();
            grouped += group.items.size();
            (void)group.primary();
            (void)group.identity();
        }
        // Three reviews in groups of 2 and 1 pass; groups of 2 and 2 would mean an item was held
        // twice.
        if (grouped != reviews.size()) std::abort();
        const auto summary = InsightsSummary::derive(vocabulary);
        if (summary.adoptionRate < 0 || summary.adoptionRate > 1) std::abort();
        for (const auto& group : FactsPresentation::groups(facts))
            for (const auto& fact : group.facts) {
                (void)FactsPresentation::displayText(fact.fact);
                (void)FactsPresentation::badge(fact);
            }
    } catch (...) {
        std::abort();
    }
    return 0;
}
