// Unicode text operations on dictation-sized text: lower-casing, user-perceived character counts,
// canonical-equivalence equality and hashing. Each runs on plain ASCII (the fast path) and on mixed
// text (the ICU path).

#include "ScrivetCore/Support/Text.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace scrivet;

// One take's worth of text, repeated to about 2 KB.
std::string repeated(const std::string& paragraph) {
    std::string out;
    while (out.size() < 2048) out += paragraph;
    return out;
}

const std::string asciiText = repeated(
    "So I talked to Sarah about the Kubernetes migration, and we agreed to move the PostgreSQL cluster next "
    "Tuesday. Can you send the notes to the team before the standup? Thanks! ");

// Accents composed and decomposed, ß, the Turkish dotted capital I, a no-break space, curly quotes,
// an em dash, emoji with a skin-tone modifier, a family sequence, flags and CJK.
const std::string mixedText = repeated(
    "Caf\u00E9 with Jos\u00E9 and Ren\u00E9e \u2014 we met at the Stra\u00DFe near \u0130stanbul\u2019s "
    "old port. \u201CPerfect\u201D, she said \U0001F44D\U0001F3FD. Next stop: M\u00FCnchen "
    "\U0001F1E9\U0001F1EA then Paris \U0001F1EB\U0001F1F7 \u2014 100\u00A0km away. "
    "Cafe\u0301 cre\u0300me bru\u0302le\u0301e for the \U0001F468\u200D\U0001F469\u200D\U0001F467, "
    "\u6771\u4EAC\u3067\u4F1A\u3044\u307E\u3057\u3087\u3046. ");

const std::string& textFor(const benchmark::State& state) { return state.range(0) == 0 ? asciiText : mixedText; }

void setLabel(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "ascii" : "mixed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(textFor(state).size()));
}

void BM_Lowercased(benchmark::State& state) {
    const std::string& text = textFor(state);
    for (auto _ : state) benchmark::DoNotOptimize(Text::lowercased(text));
    setLabel(state);
}
BENCHMARK(BM_Lowercased)->Arg(0)->Arg(1);

void BM_Uppercased(benchmark::State& state) {
    const std::string& text = textFor(state);
    for (auto _ : state) benchmark::DoNotOptimize(Text::uppercased(text));
    setLabel(state);
}
BENCHMARK(BM_Uppercased)->Arg(0)->Arg(1);

void BM_GraphemeCount(benchmark::State& state) {
    const std::string& text = textFor(state);
    for (auto _ : state) benchmark::DoNotOptimize(Text::graphemeCount(text));
    setLabel(state);
}
BENCHMARK(BM_GraphemeCount)->Arg(0)->Arg(1);

// Slicing the last 80 characters, as a preview of the end of a take does.
void BM_GraphemeSuffix(benchmark::State& state) {
    const std::string& text = textFor(state);
    for (auto _ : state) benchmark::DoNotOptimize(Text::graphemeSuffix(text, 80));
    setLabel(state);
}
BENCHMARK(BM_GraphemeSuffix)->Arg(0)->Arg(1);

void BM_ScalarCount(benchmark::State& state) {
    const std::string& text = textFor(state);
    for (auto _ : state) benchmark::DoNotOptimize(Text::scalarCount(text));
    setLabel(state);
}
BENCHMARK(BM_ScalarCount)->Arg(0)->Arg(1);

// Equal texts held in different strings (for the mixed text, one of them decomposed).
void BM_CanonicalEqualsEquivalent(benchmark::State& state) {
    const std::string& text = textFor(state);
    const std::string other = state.range(0) == 0 ? std::string(text) : Text::nfd(text);
    for (auto _ : state) benchmark::DoNotOptimize(Text::canonicalEquals(text, other));
    setLabel(state);
}
BENCHMARK(BM_CanonicalEqualsEquivalent)->Arg(0)->Arg(1);

// Texts that differ only in their last character.
void BM_CanonicalEqualsDifferent(benchmark::State& state) {
    const std::string& text = textFor(state);
    const std::string other = text.substr(0, text.size() - 1) + "!";
    for (auto _ : state) benchmark::DoNotOptimize(Text::canonicalEquals(text, other));
    setLabel(state);
}
BENCHMARK(BM_CanonicalEqualsDifferent)->Arg(0)->Arg(1);

void BM_CanonicalHash(benchmark::State& state) {
    const std::string& text = textFor(state);
    for (auto _ : state) benchmark::DoNotOptimize(Text::canonicalHash(text));
    setLabel(state);
}
BENCHMARK(BM_CanonicalHash)->Arg(0)->Arg(1);

// Dictionary-style keys: every word of the text, inserted into and looked up in a canonical set.
void BM_CanonicalSetOfWords(benchmark::State& state) {
    const std::vector<std::string> words = Text::split(textFor(state), " ");
    for (auto _ : state) {
        std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> set;
        for (const auto& w : words) set.insert(w);
        std::size_t found = 0;
        for (const auto& w : words) found += set.count(w);
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(state.range(0) == 0 ? "ascii" : "mixed");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(words.size()));
}
BENCHMARK(BM_CanonicalSetOfWords)->Arg(0)->Arg(1);

} // namespace
