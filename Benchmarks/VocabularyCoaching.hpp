/*
 * Builds identical data for identical counts, with no clock or random source: the loop index,
 * wrapped by a remainder, picks each entry from fixed tables. Clusters stand alone, but the
 * reviews copy words out of the vocabulary, so that list has to be filled before them. The
 * finished value is returned whole, and the page benchmarks copy its parts into a section or a
 * store.
 */
#pragma once
// A user's coaching for the vocabulary benchmarks: `words` committed words (a hundred realistic ones
// over again, most against a phrase they replace, a third adopted), `clusters` suggestion clusters with
// example sentences and a dozen due reviews. Accented names, versioned products, acronyms, phrases in
// several scripts.

#include "ScrivetCore/AccountData/DashboardValues.hpp"

#include <array>
#include <string>
#include <vector>

namespace scrivet::bench {

struct Coaching {
    InsightSet insights;
    std::vector<VocabItem> vocabulary;
    std::vector<ReviewItem> reviews;
};

// `words` must be at least 12, since the reviews index the first twelve vocabulary items without a
// bounds check; `clusters` may be 0 and then leaves the cluster list empty.
inline Coaching coaching(std::size_t words, std::size_t clusters) {
    // Keep each declared array size equal to its entries: a shorter list still compiles, but the
    // tail is null pointers, from which no std::string can be built.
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
        // The derivations benchmark hides "cluster-3" and "cluster-17" by these ids, so the format
        // and the zero-based count must stay in step with it.
        cluster.id = "cluster-" + std::to_string(i);
        cluster.weak = weak[i % weak.size()];
        // Offsets 0, 3 and 7 stay distinct modulo 10, so no cluster suggests a word twice: cluster
        // 5 gets entries 5, 8 and 2, "sizeable", "élégant" and "vivid". The three levels below
        // pair with them by position.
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
        // Adding the pass number moves a repeated word to another phrase: "pivotal" gets phrase 1
        // at i = 1, phrase 6 at i = 101 and phrase 11 at i = 201. As 100 divides by 4, a word
        // without a phrase has none in later passes either.
        if (i % 4 != 0) item.replaces = phrases[(i / committed.size() + i) % phrases.size()];
        item.status = i % 3 == 0 ? VocabStatus::adopted : VocabStatus::committed;
        // Starting at 10 keeps the day two digits without padding: 10 to 27 here, 10 to 18 for
        // adoption, which falls a month later and so never precedes the commitment.
        item.committedAt = "2026-11-" + std::to_string(10 + i % 18) + "T09:00:00Z";
        if (item.status == VocabStatus::adopted) item.adoptedAt = "2026-12-" + std::to_string(10 + i % 9) + "T09:00:00Z";
        out.vocabulary.push_back(std::move(item));
    }
    for (std::size_t i = 0; i < 12; ++i)
        out.reviews.push_back({out.vocabulary[i].word, out.vocabulary[i].replaces, sentences[i % sentences.size()],
                               std::string(weak[i % weak.size()]), std::int64_t(i % 4), std::nullopt});
    return out;
}

} // namespace scrivet::bench
