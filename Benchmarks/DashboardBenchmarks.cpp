// The vocabulary page's per-draw work: one suggestion card previews each of its example sentences
// with the option in view (a regular expression built per call), a review card forms its blank, and
// the page groups 500 review items by weak word and derives the summary of 500 committed words.

#include "ScrivetCore/Dashboard/InsightRewrite.hpp"
#include "ScrivetCore/Dashboard/Insights.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace scrivet;

// Both lists have eight entries and reviewItems indexes them with the same i, so the pairs repeat:
// items 0, 8 and 16 all draw "very good" and "Zoë".
const std::vector<std::string> weakWords = {"very good", "really", "nice", "just", "great", "kind of", "a lot", "stuff"};
const std::vector<std::string> names = {"Zoë", "José", "Renée", "Åsa", "François", "Dvořák", "Ñandú", "Björk"};

// The first sentence holds the phrase twice, the second holds it capitalised and names that form
// in its second field, and the third holds it once in lower case.
std::vector<InsightExample> cardExamples() {
    return {
        {"Honestly the offsite in Zürich with Zoë and José was very good, and the café near the Bahnhofstraße was very "
         "good too.",
         std::nullopt, std::nullopt},
        {"Renée said the Q3 roadmap for the Kraków hires looked Very Good to her, which was a relief after Tuesday.",
         "Very Good", std::nullopt},
        {"I think it was very good that François sent the slides early; the board liked it a lot and said so twice.",
         std::nullopt, std::nullopt},
    };
}

void BM_insightPreviewCardDraw(benchmark::State& state) {
    const auto examples = cardExamples();
    const std::vector<std::string> options = {"superb", "excellent", "(drop)"};
    std::size_t option = 0;
    for (auto _ : state) {
        // The option changes with each draw, superb, excellent, (drop) and round again, so the
        // reported time is a mean over the three.
        const auto& chosen = options[option++ % options.size()];
        for (const auto& example : examples) benchmark::DoNotOptimize(insightRewrite(example, "very good", chosen));
    }
    // One item is a whole card, that is three rewrites, not one sentence.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_insightPreviewCardDraw);

std::vector<ReviewItem> reviewItems(std::size_t count) {
    std::vector<ReviewItem> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& weak = weakWords[i % weakWords.size()];
        std::optional<std::string> replaces;
        // Every fifth item replaces nothing; the others vary in case and leading space: item 1
        // gets " really", 2 "nice", 3 " Very Good" and 6 "Very Good". Grouping therefore meets one
        // weak word in several spellings.
        if (i % 5 != 0) replaces = (i % 2 ? " " : "") + (i % 3 ? weak : std::string("Very Good"));
        const auto word = "précis" + std::to_string(i);
        // The word must occur in its own sentence, because clozePrompt forms the blank from these
        // items.
        items.push_back({word, replaces, "Yesterday " + names[i % names.size()] + " gave a " + word + " summary of the plan.",
                         word, static_cast<std::int64_t>(i % 4), "2026-03-09T10:00:00Z"});
    }
    return items;
}

void BM_grouped500(benchmark::State& state) {
    const auto items = reviewItems(500);
    for (auto _ : state) benchmark::DoNotOptimize(ReviewGroup::grouped(items));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items.size()));
}
BENCHMARK(BM_grouped500);

void BM_clozePrompt(benchmark::State& state) {
    const auto items = reviewItems(8);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(clozePrompt(items[i++ % items.size()]));
}
BENCHMARK(BM_clozePrompt);

void BM_derive500(benchmark::State& state) {
    std::vector<VocabItem> items;
    for (std::size_t i = 0; i < 500; ++i) {
        VocabItem item;
        item.word = names[i % names.size()] + "-" + std::to_string(i);
        // Divisibility by 3 is tested first, so item 21 is adopted, not retired: 167 adopted, 48
        // retired and 285 committed.
        item.status = i % 3 == 0 ? VocabStatus::adopted : i % 7 == 0 ? VocabStatus::retired : VocabStatus::committed;
        // The remainders keep month and day at two digits: months 01 to 09, days 10 to 19. Item 13
        // gives 2026-05-13.
        item.committedAt = "2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "T10:00:00Z";
        // Only the odd adopted items, 83 of 167, carry this date, and it is a bare day without a
        // time.
        if (item.status == VocabStatus::adopted && i % 2) item.adoptedAt = "2026-03-0" + std::to_string(1 + i % 9);
        items.push_back(std::move(item));
    }
    for (auto _ : state) benchmark::DoNotOptimize(InsightsSummary::derive(items));
}
BENCHMARK(BM_derive500);

} // namespace
