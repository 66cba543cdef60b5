// The history page with 5,000 takes: the search over them per keystroke (cleaned text, then the raw
// transcript, lower-cased without a locale), and the page opened to its first frame, offscreen, over a
// store in a temporary folder. Rows are made only in sight, so the goal for the first frame is 100 ms.
// The takes are realistic: accented names, e-mail addresses, versioned products, acronyms, and raw
// transcripts that differ from the cleaned text.

#include "ScrivetMac/Dashboard/Pages/HistoryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"
#include "PageFrames.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace scrivet;

std::vector<HistoryItem> takes(std::size_t count, Date now) {
    const std::array<const char*, 8> cleaned = {
        "Send the Q3 roadmap to Zoë Müller at zoe.muller@example.com before Friday.",
        "Kubernetes 1.29 upgrade is scheduled for Tuesday; ping José García if the ArgoCD sync fails.",
        "Réserver le train pour Kraków avec Renée et François, départ 8 h 15.",
        "Invoice İstanbul office for the PostgreSQL 16 migration — 12,500 € net.",
        "Dr. Åsa Lindqvist moved the MRI review to 3:30 PM in Göteborg.",
        "Remind Dvořák that the iOS 17.4 build needs the new APNs certificate.",
        "Buy oat milk, espresso beans and the Björk vinyl for Saturday.",
        "Ask São Paulo team whether the SOC 2 audit covers the S3 buckets.",
    };
    const std::array<const char*, 8> raw = {
        "um send the q three roadmap to zoe muller at zoe dot muller at example dot com before friday",
        "kubernetes one twenty nine upgrade is scheduled for tuesday ping jose garcia if the argo cd sync fails",
        "reserver le train pour cracovie avec renee et francois depart huit heures quinze",
        "invoice istanbul office for the postgres sixteen migration twelve thousand five hundred euros net",
        "doctor asa lindqvist moved the m r i review to three thirty pm in gothenburg",
        "remind dvorak that the i o s seventeen four build needs the new a p n s certificate",
        "buy oat milk espresso beans and the bjork vinyl for saturday",
        "ask sao paulo team whether the sock two audit covers the s three buckets",
    };
    std::vector<HistoryItem> items(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& item = items[i];
        item.id = Uuid::random();
        item.cleaned = std::string(cleaned[i % cleaned.size()]) + " (" + std::to_string(i) + ")";
        item.raw = raw[(i + i / cleaned.size()) % raw.size()];
        item.usedLLM = i % 7 != 0;
        item.date = now - std::chrono::minutes(i);
        item.duration = 3.0 + double(i % 40);
        if (i % 3 == 0) item.appName = "Slack";
    }
    return items;
}

// One keystroke's search: queries that match many, few and no rows, some only in the raw transcript.
void BM_HistoryFilteredPerKeystroke(benchmark::State& state) {
    const auto history = takes(std::size_t(state.range(0)), Date{});
    const std::array<const char*, 6> queries = {"zoë", "  KUBERNETES 1.29 ", "argo cd", "kraków", "invoice", "nothing like it"};
    std::size_t query = 0;
    for (auto _ : state) benchmark::DoNotOptimize(filtered(history, queries[query++ % queries.size()]));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HistoryFilteredPerKeystroke)->Arg(5000)->Unit(benchmark::kMillisecond);

struct HistoryActionsStub final : HistoryActions {
    std::vector<std::string> teach(const std::string&, const std::string&) override { return {}; }
    void reprocess(const HistoryItem&, ReprocessCompletion done) override { done(std::nullopt); }
    void ensureClip(const HistoryItem&, ClipCompletion done) override { done(std::nullopt); }
    void refreshHistory(Done done) override { done(); }
};

// The page shown with 5,000 takes and its first frame rendered.
void BM_HistoryPageFirstFrame(benchmark::State& state) {
    testsupport::PageWorld world;
    world.store->history.set(takes(std::size_t(state.range(0)), world.clock.now()));
    HistoryActionsStub actions;
    auto page = makeHistoryPage(world.inputs(world.router), actions);
    bench::firstFrames(state, *page);
    page.reset();
}
BENCHMARK(BM_HistoryPageFirstFrame)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
