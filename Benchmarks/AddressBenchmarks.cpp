// Clean-up hints of a 300-word English transcript against a 5,000-entry dictionary, with a spoken
// e-mail address in the transcript, and the address scan on its own.

#include "ScrivetCore/Addresses/AddressEvidence.hpp"
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace scrivet;

constexpr int entryCount = 5'000;
constexpr int transcriptWords = 300;
const Date now = Date{} + std::chrono::seconds(1'700'000'000);

// Deterministic made-up names from syllables, so that codes and grams spread like real terms.
class Names {
public:
    std::string next() {
        static constexpr std::array<std::string_view, 24> syllables{
            "ka", "lo", "mi", "ren", "tor", "vex", "zu", "bran", "quil", "sen", "dor", "fi",
            "gra", "nix", "pel", "sto", "mar", "tek", "wyn", "ob", "lux", "cor", "dia", "hal"};
        std::string name;
        const int count = 2 + static_cast<int>(draw() % 2);
        for (int i = 0; i < count; ++i) name += syllables[draw() % syllables.size()];
        return Text::capitalizedFirst(name);
    }

private:
    std::uint32_t draw() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    std::uint32_t state_ = 12345;
};

struct Sample {
    UserDictionary dictionary;
    std::string transcript;
};

// A long-used dictionary: manual and learned terms, two-word and mixed-case names, recorded
// mishearings, and a few enrolled addresses; a transcript of ordinary speech that mentions some of
// the terms, misheard forms of others, and spells out one address.
Sample makeSample() {
    Names names;
    std::vector<DictionaryEntry> entries;
    std::vector<std::string> mentioned;
    entries.reserve(entryCount);
    for (int i = 0; i < entryCount; ++i) {
        std::string canonical = names.next();
        if (i % 9 == 0) canonical += " " + names.next();
        if (i % 13 == 0) canonical += names.next(); // mixed case: KaloMiren
        if (i % 250 == 0) canonical = Text::lowercased(names.next()) + ".box" + std::to_string(i) + "@lake.zz";
        const bool isManual = i % 3 == 0;
        DictionaryEntry entry({
            .id = EntryID("bench:" + std::to_string(i)),
            .canonical = canonical,
            .variants = isManual ? std::vector<std::string>{Text::lowercased(canonical)} : std::vector<std::string>{},
            .provenance = isManual ? EntryProvenance::manual : EntryProvenance::learned,
            .score = 0.3 + (i % 7) * 0.1,
            .createdAt = now,
            .lastSeenAt = now,
        });
        if (!isManual) entry.confusions = std::vector{DictionaryEntry::Confusion{Text::lowercased(names.next()), 2, now}};
        if (i % 250 == 0) entry.authorityEvents = std::vector<std::string>{"addr:T" + std::to_string(i)};
        if (i % 800 == 7) mentioned.push_back(canonical);
        if (i % 800 == 11 && entry.confusions) mentioned.push_back(entry.confusions->front().heard);
        entries.push_back(std::move(entry));
    }

    static constexpr std::array<std::string_view, 40> speech{
        "so", "we", "talked", "about", "the", "release", "and", "then", "the", "team", "wanted", "to",
        "move", "the", "review", "to", "next", "week.", "because", "the", "numbers", "were", "not", "ready.",
        "I", "think", "we", "should", "check", "with", "them", "again", "before", "Friday", "okay", "and",
        "also", "the", "budget", "notes"};
    std::vector<std::string> words;
    std::size_t nextMention = 0;
    for (int i = 0; words.size() < transcriptWords - 12; ++i) {
        words.emplace_back(speech[static_cast<std::size_t>(i) % speech.size()]);
        if (i % 17 == 5 && nextMention < mentioned.size()) words.push_back(mentioned[nextMention++]);
    }
    const auto& enrolled = entries[250].canonical;
    const std::string address = "and my email is " + enrolled.substr(0, enrolled.find(".box")) +
                                " dot box250 at lake dot zz thanks";
    std::string transcript = Text::join(words, " ") + " " + address;
    return {UserDictionary(std::move(entries)), std::move(transcript)};
}

const Sample& sample() {
    static const Sample s = makeSample();
    return s;
}

void BM_CandidateHints(benchmark::State& state) {
    const auto& s = sample();
    const DictionaryApplier applier(12, 12, 0.55, true, 12, AliasPrefilter::buckets);
    benchmark::DoNotOptimize(applier.candidateHints(s.transcript, s.dictionary, now)); // builds the cached index
    for (auto _ : state) benchmark::DoNotOptimize(applier.candidateHints(s.transcript, s.dictionary, now));
    state.counters["hints"] = static_cast<double>(applier.candidateHints(s.transcript, s.dictionary, now).size());
}
BENCHMARK(BM_CandidateHints)->Unit(benchmark::kMillisecond);

void BM_AddressScan(benchmark::State& state) {
    const auto& s = sample();
    for (auto _ : state) benchmark::DoNotOptimize(AddressEvidence::scanSpan(s.transcript));
    state.counters["found"] = AddressEvidence::scanSpan(s.transcript).has_value() ? 1 : 0;
}
BENCHMARK(BM_AddressScan)->Unit(benchmark::kMicrosecond);

void BM_AddressPromotion(benchmark::State& state) {
    const auto& s = sample();
    const auto entries = s.dictionary.all();
    for (auto _ : state) benchmark::DoNotOptimize(AddressEvidence::promote({}, s.transcript, entries, 12));
    state.counters["promoted"] = static_cast<double>(AddressEvidence::promote({}, s.transcript, entries, 12).size());
}
BENCHMARK(BM_AddressPromotion)->Unit(benchmark::kMicrosecond);

} // namespace
