// The vocabulary page with 500 committed words and 50 suggestion clusters: the section's derivations
// a redraw makes (blocks, visible clusters and reviews, the building and adopted lists grouped by
// phrase), and the page opened to its first frame and redrawn after a store change, offscreen, over a
// store in a temporary folder, both groups of words open. The goal is one frame, 16 ms. The words and
// sentences are realistic: accented names, versioned products, acronyms, phrases in several scripts.

#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularySection.hpp"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace scrivet;

struct Coaching {
    InsightSet insights;
    std::vector<VocabItem> vocabulary;
    std::vector<ReviewItem> reviews;
};

Coaching coaching(std::size_t words, std::size_t clusters) {
    const std::array<const char*, 8> weak = {"good", "nice", "really", "thing", "stuff", "big", "very", "great"};
    const std::array<const char*, 8> sentences = {
        "The Q3 roadmap Zoë Müller sent was good, really good.",
        "Kubernetes 1.29 went nice and smooth; José García said it was nice.",
        "Le café à Kraków était vraiment great, François insisted.",
        "The PostgreSQL 16 migration for İstanbul was a big thing.",
        "Dr. Åsa Lindqvist found the MRI stuff very clear.",
        "The iOS 17.4 build Dvořák shipped is really great.",
        "São Paulo's SOC 2 audit was a good thing for the S3 buckets.",
        "Renée thought the Björk vinyl was very nice.",
    };
    const std::array<const char*, 10> options = {"apt", "fitting", "vivid", "striking", "lucid",
                                                 "sizeable", "notable", "präzise", "élégant", "crisp"};
    Coaching out;
    out.insights.generatedAt = "2026-12-14T08:00:00Z";
    for (std::size_t i = 0; i < clusters; ++i) {
        InsightCluster cluster;
        cluster.id = "cluster-" + std::to_string(i);
        cluster.weak = weak[i % weak.size()];
        cluster.suggested = {options[i % options.size()], options[(i + 3) % options.size()], options[(i + 7) % options.size()]};
        cluster.levels = {"elevated", "everyday", "formal"};
        cluster.rationale = "\u201C" + cluster.weak + "\u201D carries little; these say what you meant.";
        cluster.occurrences = std::int64_t(3 + i % 20);
        for (std::size_t e = 0; e < 4; ++e) cluster.examples.push_back({sentences[(i + e) % sentences.size()], std::nullopt, std::nullopt});
        if (i % 5 == 0) cluster.claimScope = "example_only";
        out.insights.clusters.push_back(std::move(cluster));
    }
    // The words a user committed and the phrases they replace: a hundred words, each against a few
    // phrases, a quarter of them without one.
    const std::array<const char*, 100> committed = {
        "meticulous", "pivotal", "succinct", "candid", "nuanced", "résumé", "façade", "naïve", "cliché", "rapport",
        "lucid", "tenacious", "pragmatic", "cogent", "salient", "ubiquitous", "ephemeral", "resilient", "astute", "deft",
        "Zeitgeist", "Schadenfreude", "hygge", "saudade", "jalapeño", "déjà vu", "über", "crème de la crème", "piñata", "soirée",
        "precise", "robust", "seamless", "granular", "holistic", "scalable", "intuitive", "compelling", "concise", "coherent",
        "diligent", "earnest", "frugal", "gracious", "humble", "incisive", "judicious", "keen", "laudable", "mindful",
        "notable", "obvious", "palpable", "quaint", "rigorous", "sturdy", "thorough", "unwavering", "vivid", "wry",
        "zealous", "adept", "brisk", "crisp", "deliberate", "eloquent", "fervent", "genuine", "hearty", "impeccable",
        "präzise", "élégant", "sûr", "prägnant", "ausführlich", "entschlossen", "rápido", "sólido", "grandioso", "eficaz",
        "精確", "簡潔", "丁寧", "точный", "ясный", "ακριβής", "dokładny", "zwięzły", "přesný", "stručný",
        "ambitious", "bold", "candor", "dynamic", "exquisite", "formidable", "gritty", "hands-on", "insightful", "jovial"};
    const std::array<const char*, 24> phrases = {
        "really good", "a lot of", "kind of big", "very nice", "sort of", "pretty bad", "super important", "big thing",
        "stuff like that", "get", "very very", "in order to", "at the end of the day", "basically", "literally", "awesome",
        "très bien", "sehr gut", "muy bueno", "とても良い", "очень хорошо", "bardzo dobry", "really really", "a bunch of"};
    for (std::size_t i = 0; i < words; ++i) {
        VocabItem item;
        item.word = committed[i % committed.size()];
        if (i % 4 != 0) item.replaces = phrases[(i / committed.size() + i) % phrases.size()];
        item.status = i % 3 == 0 ? VocabStatus::adopted : VocabStatus::committed;
        item.committedAt = "2026-11-" + std::to_string(10 + i % 18) + "T09:00:00Z";
        if (item.status == VocabStatus::adopted) item.adoptedAt = "2026-12-" + std::to_string(10 + i % 9) + "T09:00:00Z";
        out.vocabulary.push_back(std::move(item));
    }
    for (std::size_t i = 0; i < 12; ++i)
        out.reviews.push_back({out.vocabulary[i].word, out.vocabulary[i].replaces, sentences[i % sentences.size()],
                               std::string(weak[i % weak.size()]), std::int64_t(i % 4), std::nullopt});
    return out;
}

// What one redraw derives from the section's state.
void BM_VocabularySectionDerivations(benchmark::State& state) {
    const auto data = coaching(std::size_t(state.range(0)), std::size_t(state.range(1)));
    VocabularySection section;
    section.insights = data.insights;
    section.vocabulary = data.vocabulary;
    section.dueReviews = data.reviews;
    section.hiddenClusterIDs = {"cluster-3", "cluster-17"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(section.blocks());
        benchmark::DoNotOptimize(section.visibleClusters());
        const auto summary = section.summary();
        benchmark::DoNotOptimize(groupVocabByPhrase(summary.building));
        benchmark::DoNotOptimize(groupVocabByPhrase(summary.adopted));
        benchmark::DoNotOptimize(growthSubtitle(summary));
    }
}
BENCHMARK(BM_VocabularySectionDerivations)->Args({500, 50})->Unit(benchmark::kMicrosecond);

struct VocabularyActionsStub final : VocabularyActions {
    void onCommitVocab(const std::string&, const std::optional<std::string>&, const std::string&, Completion done) override { done(false); }
    void onCommitPicks(const std::string&, const std::vector<std::string>&, RewardCompletion done) override { done(std::nullopt); }
    void onCommitCut(const std::string&, const std::string&, RewardCompletion done) override { done(std::nullopt); }
    void onDismissInsight(const std::string&, Completion done) override { done(false); }
    void onDismissTighten(const std::string&, Done done) override { done(); }
    void onRetireVocab(const std::string&, const std::string&, Done done) override { done(); }
    void onMarkReviewed(const std::string&, Completion done) override { done(false); }
};

struct ShownPage {
    explicit ShownPage(const benchmark::State& state) {
        const auto data = coaching(std::size_t(state.range(0)), std::size_t(state.range(1)));
        world.store->insights.set(data.insights);
        world.store->vocabulary.set(data.vocabulary);
        world.store->dueReviews.set(data.reviews);
        world.store->vocabProgress.set(VocabProgress{245, 3, 5, "2026-12-07"});
        world.defaults.setBoolean(VocabularyFlags::adoptedExpandedKey, true);
        card.resize(848, 600);
        card.show();
    }
    QWidget* show() {
        QWidget* view = page->show(&card);
        view->resize(card.size());
        view->show();
        return view;
    }
    void hide() {
        page->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    testsupport::PageWorld world;
    VocabularyActionsStub actions;
    std::unique_ptr<DashboardPage> page = makeVocabularyPage(world.inputs(world.router), actions);
    QWidget card;
};

// The page shown and its first frame rendered.
void BM_VocabularyPageFirstFrame(benchmark::State& state) {
    ShownPage shown(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(shown.show()->grab());
        state.PauseTiming();
        shown.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VocabularyPageFirstFrame)->Args({500, 50})->Args({500, 0})->Args({12, 50})->Unit(benchmark::kMillisecond);

// A store change while the page shows (the progress after a commit) redrawn to the next frame.
void BM_VocabularyPageRedraw(benchmark::State& state) {
    ShownPage shown(state);
    QWidget* view = shown.show();
    std::int64_t points = 245;
    for (auto _ : state) {
        shown.world.store->vocabProgress.set(VocabProgress{++points, 3, 5, "2026-12-07"});
        benchmark::DoNotOptimize(view->grab());
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    shown.hide();
}
BENCHMARK(BM_VocabularyPageRedraw)->Args({500, 50})->Unit(benchmark::kMillisecond);

} // namespace
