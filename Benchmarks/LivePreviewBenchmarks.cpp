// The live preview's per-update work: the display of the raw text against the last clean-up, and the
// panel's clipping to 180 characters, on long dictated takes full of accented names and addresses.

#include "ScrivetMac/Controller/LivePreviewController.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using scrivet::LivePreviewController;
using scrivet::LivePreviewDisplay;

const std::vector<std::string>& sentences() {
    static const std::vector<std::string> all = {
        "so I talked to José Álvarez this morning about the Lyon office",
        "and he says Zoë Brontë can meet us at 14 Rue de Rivoli on Thursday",
        "um please copy Renée Lefèvre at renee.lefevre@example.fr on the invite",
        "the Müller account still owes us for the Q3 invoice number 4471",
        "Søren Kierkegaard Straße 9 in København is the new delivery address",
        "tell Ñuñoa logistics that the pallets go to Łódź first then to Kraków",
        "and remind François-Xavier Dœuf to sign the NDA before version 2.4 ships",
    };
    return all;
}

// A raw take of at least `characters` bytes, sentence after sentence.
std::string rawTake(std::size_t characters) {
    std::string text;
    for (std::size_t i = 0; text.size() < characters; ++i) {
        if (!text.empty()) text += ' ';
        text += sentences()[i % sentences().size()];
    }
    return text;
}

// What a clean-up makes of a raw prefix: capitalised, punctuated, fillers gone.
std::string cleanedOf(const std::string& raw) {
    std::string cleaned = raw;
    for (std::size_t at; (at = cleaned.find("um ")) != std::string::npos;) cleaned.erase(at, 3);
    if (!cleaned.empty() && cleaned[0] >= 'a' && cleaned[0] <= 'z') cleaned[0] = static_cast<char>(cleaned[0] - 32);
    return cleaned + ".";
}

// The raw text up to the word boundary nearest to 80 % of it: what the last clean-up was made from.
std::string cleanedPrefix(const std::string& raw) { return raw.substr(0, raw.rfind(' ', raw.size() * 4 / 5)); }

// The display of a long raw text against the last clean-up; with the second argument 1 the recognizer
// revised an early word, so the clean-up no longer applies and raw text is shown.
void BM_Display(benchmark::State& state) {
    std::string raw = rawTake(static_cast<std::size_t>(state.range(0)));
    const std::optional<std::string> cleanedSource = cleanedPrefix(raw);
    const std::optional<std::string> cleaned = cleanedOf(*cleanedSource);
    if (state.range(1) == 1) raw.replace(raw.find("José"), 5, "Jose");
    for (auto _ : state) benchmark::DoNotOptimize(LivePreviewController::display(raw, cleanedSource, cleaned));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_Display)->ArgsProduct({{180, 1000, 4000}, {0, 1}})->ArgNames({"chars", "revised"});

// A long cleaned part and a raw tail of a fifth of it, clipped for the panel.
void BM_ClippedLongTake(benchmark::State& state) {
    const std::string raw = rawTake(static_cast<std::size_t>(state.range(0)));
    const std::string source = cleanedPrefix(raw);
    const auto display = LivePreviewController::display(raw, source, cleanedOf(source)).value();
    for (auto _ : state)
        benchmark::DoNotOptimize(LivePreviewController::clipped(display, LivePreviewController::panelMaxCharacters));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (display.cleaned.size() + display.rawTail.size())));
}
BENCHMARK(BM_ClippedLongTake)->Arg(180)->Arg(1000)->Arg(4000);

// Raw text only, the cut falling in the raw tail.
void BM_ClippedRawOnly(benchmark::State& state) {
    const LivePreviewDisplay display{"", rawTake(static_cast<std::size_t>(state.range(0)))};
    for (auto _ : state)
        benchmark::DoNotOptimize(LivePreviewController::clipped(display, LivePreviewController::panelMaxCharacters));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * display.rawTail.size()));
}
BENCHMARK(BM_ClippedRawOnly)->Arg(1000)->Arg(4000);

// A short take that fits: only the characters are counted.
void BM_ClippedWithinLimit(benchmark::State& state) {
    const LivePreviewDisplay display{"So I talked to José Álvarez.", "and he says Zoë Brontë can meet us"};
    for (auto _ : state)
        benchmark::DoNotOptimize(LivePreviewController::clipped(display, LivePreviewController::panelMaxCharacters));
}
BENCHMARK(BM_ClippedWithinLimit);

} // namespace
